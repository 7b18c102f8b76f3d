// An HTTP(S) server of our own on 127.0.0.1 for the viewer's tests: serves pages and downloads (with or
// without a length, optionally held half-way), and records every request with its Cookie header.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

class TestHttpServer {
public:
    struct Response {
        int status = 200;
        std::string contentType = "text/html; charset=utf-8";
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool withLength = true;        // false: the body ends when the connection closes
        size_t holdAfter = std::string::npos;  // stop after this many body bytes until release()
    };
    struct Request {
        std::string method;
        std::string path;
        std::string cookie;  // the Cookie header, empty when absent
    };

    // Plain HTTP, or HTTPS when a certificate and key (PEM files) are given.
    explicit TestHttpServer(const std::string& certFile = "", const std::string& keyFile = "");
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }
    void route(const std::string& path, const Response& response);
    std::vector<Request> requests() const;
    // The first request for path, waiting at most timeoutMs (scaled, testing/Waits.h) for it.
    bool waitForRequest(const std::string& path, int timeoutMs, Request* request = nullptr) const;
    // TLS handshakes that the client broke off.
    int failedHandshakes() const { return m_failedHandshakes; }
    // Lets held responses go on.
    void release();

private:
    void serve();
    void handle(int fd);

    int m_listen = -1;
    int m_port = 0;
    int m_stopPipe[2] = {-1, -1};
    SSL_CTX* m_tls = nullptr;
    std::thread m_thread;
    std::vector<std::thread> m_connections;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, Response> m_routes;
    std::vector<Request> m_requests;
    bool m_released = false;
    bool m_stopping = false;
    std::atomic<int> m_failedHandshakes{0};
};
