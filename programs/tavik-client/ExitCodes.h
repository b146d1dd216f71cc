#pragma once
// The exit statuses of tavik-client; its help lists them.
namespace TavikClient {
enum EExitCode : int
{
    ExitAnswer = 0,
    ExitErrorAnswer = 1,
    ExitUsage = 2,
    // Refused, timed out, connection lost, or a bad answer.
    ExitNoAnswer = 3,
    // An image answer that could not be decrypted or written.
    ExitBadImage = 4,
    // Frames of a render to disk that failed or were not written within --wait.
    ExitFramesMissing = 5,
};
} // namespace TavikClient
