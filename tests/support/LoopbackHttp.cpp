/*
 * Sends one HTTP/1.1 request over a fresh loopback TCP connection and parses the reply. With
 * Connection: close, the server ends its reply by closing the connection. Reading until recv
 * returns zero, or until the three-second timeout, therefore gives the whole answer. Status stays
 * 0 when the connection fails or no header block comes back.
 */
#include "LoopbackHttp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// One request on its own connection.
FHttpAnswer Http(int Port, const std::string& Method, const std::string& Path, const std::string& Body,
    const std::vector<std::string>& Headers, const std::string& Host)
{
    const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(static_cast<uint16_t>(Port));
    FHttpAnswer Answer;
    const timeval Patience{3, 0}; // a page that has not answered by then is not answering
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &Patience, sizeof(Patience));
    if (::connect(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) != 0)
    {
        ::close(Fd);
        return Answer;
    }
    std::string Request = Method + " " + Path +
                          " HTTP/1.1\r\nHost: " + (Host.empty() ? "127.0.0.1:" + std::to_string(Port) : Host) +
                          "\r\nConnection: close\r\n";
    // A caller's own Content-Length, matched at the start of a header, replaces the computed one,
    // so a test can send a wrong length.
    if (std::none_of(Headers.begin(), Headers.end(),
            [](const std::string& Header) { return Header.rfind("Content-Length:", 0) == 0; }))
    {
        Request += "Content-Length: " + std::to_string(Body.size()) + "\r\n";
    }
    for (const std::string& Header : Headers)
    {
        Request += Header + "\r\n";
    }
    Request += "\r\n" + Body;
    ::send(Fd, Request.data(), Request.size(), MSG_NOSIGNAL);
    std::string Raw;
    char Buffer[4096];
    for (ssize_t Read; (Read = ::recv(Fd, Buffer, sizeof(Buffer), 0)) > 0;)
    {
        Raw.append(Buffer, static_cast<size_t>(Read));
    }
    ::close(Fd);
    const size_t Split = Raw.find("\r\n\r\n");
    // In HTTP/1.1 200 OK the code sits at bytes 9 to 11. Headers exclude the blank line, and the
    // body is everything after it, unparsed.
    if (Raw.size() > 12 && Split != std::string::npos)
    {
        Answer.Status = std::stoi(Raw.substr(9, 3));
        Answer.Headers = Raw.substr(0, Split);
        Answer.Body = Raw.substr(Split + 4);
    }
    return Answer;
}
