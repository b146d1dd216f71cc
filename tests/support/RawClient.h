#pragma once
// A blocking loopback TCP client for transport tests that need control over
// every byte: split headers, pauses, half-sent bodies, early closes.
#include <chrono>
#include <string>

class FRawClient
{
public:
    explicit FRawClient(int Port);
    ~FRawClient();
    FRawClient(const FRawClient&) = delete;
    FRawClient& operator=(const FRawClient&) = delete;

    bool IsConnected() const { return Fd >= 0; }
    bool SendBytes(const std::string& Bytes);
    // Reads one whole frame body; false on close, time-out, or a length
    // beyond the largest answer.
    bool ReadFrame(std::string& Body, std::chrono::milliseconds Timeout = std::chrono::seconds(10));
    // True when the server closes the connection (EOF) within Timeout.
    bool WaitForClose(std::chrono::milliseconds Timeout);
    void ShutdownWrite();
    void Close();

private:
    int Fd = -1;
};
