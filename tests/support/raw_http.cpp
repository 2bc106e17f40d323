/*
 * Makes one plain GET over a loopback socket and keeps the head of the answer as raw bytes, from
 * which header_in picks single values.
 */
#include "tests/support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>

namespace vl::test {

std::string raw_head(int port, const std::string& target, const std::string& cookie) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "(no connection)";
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                          (cookie.empty() ? "" : "Cookie: session=" + cookie + "\r\n") + "Connection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0 && answer.find("\r\n\r\n") == std::string::npos;)
        answer.append(buf, size_t(n));
    ::close(fd);
    // The 2 keeps the last header's own CRLF, which header_in looks for as the end of a value.
    return answer.substr(0, answer.find("\r\n\r\n") + 2);
}

std::string header_in(const std::string& head, const std::string& name) {
    std::string lower = head;
    for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    // The leading CRLF ties the name to the start of a line, so "location" does not match inside
    // "content-location". In "HTTP/1.1 200 OK\r\nVary: Cookie\r\n" the key for "vary" is found at
    // 15 and is 8 long, so the value runs from 23 to 29.
    const std::string key = "\r\n" + name + ": ";
    auto at = lower.find(key);
    if (at == std::string::npos) return "(none)";
    at += key.size();
    return head.substr(at, head.find("\r\n", at) - at);
}

}  // namespace vl::test
