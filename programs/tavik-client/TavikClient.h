#pragma once
// The client side of the protocol: one connection per request, a framed
// RequestWrapper out, a framed RespondWrapper back.
#include "WireFrame.h"
#include "message.pb.h"

#include <chrono>
#include <string>
#include <string_view>

namespace TavikClient {

enum class EStatus
{
    Ok,
    Refused,     // nothing listens there
    Unreachable, // the host does not resolve or cannot be reached
    TimedOut,
    Closed,    // the server closed the connection before a whole answer
    BadAnswer, // the answer announces a bad length, or could not be parsed
};

const char* Describe(EStatus Status);

struct FResult
{
    EStatus Status = EStatus::Ok;
    std::string Detail; // a human-readable line for anything but Ok
    orsem::RespondWrapper Response;
};

struct FOptions
{
    std::string Host = "127.0.0.1";
    int Port = 9000;
    // Reaching the server; nothing listening fails at once.
    std::chrono::milliseconds ConnectTimeout{5000};
    // Waiting for the whole answer once connected; zero: no limit.
    std::chrono::milliseconds Timeout{30000};
    // The largest answer body read; a longer one is a bad answer.
    int64_t MaxAnswer = WireFrame::MaxAnswerSize;
};

// Sends Request on a new connection and reads the one answer.
FResult Send(const FOptions& Options, const orsem::RequestWrapper& Request);
// Sends raw bytes (a whole frame, or anything else) and reads one answer.
FResult SendRaw(const FOptions& Options, const std::string& Bytes);

// Where the image bytes lie in the body of an image answer whose envelope
// holds only a render, and whose render ends with its image.
struct FTrailingImage
{
    int64_t RenderStart = 0;   // the render's first field
    int64_t ImageTagStart = 0; // the image's tag, after the render's other fields
    int64_t ImageStart = 0;    // the image's first byte; it runs to the body's end
};
// True when Prefix, the first bytes of a body of BodySize bytes, shows that
// layout; false for any other answer, or when Prefix is too short to tell.
bool FindTrailingImage(std::string_view Prefix, int64_t BodySize, FTrailingImage& Out);

} // namespace TavikClient
