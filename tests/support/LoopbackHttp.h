#pragma once
// Plain HTTP/1.1 over loopback for tests of the editor page: one request
// per connection, read until the server closes it.
#include <string>
#include <vector>

struct FHttpAnswer
{
    int Status = 0;
    std::string Headers;
    std::string Body;
};

// One request on its own connection.
FHttpAnswer Http(int Port, const std::string& Method, const std::string& Path, const std::string& Body = "",
    const std::vector<std::string>& Headers = {"Content-Type: application/json"}, const std::string& Host = "");
