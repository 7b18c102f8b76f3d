// The byte stream to a scanner on the network (one TCP connection), and the SLP model query.
#pragma once

#include <sys/socket.h>

#include <atomic>

#include "ITStream.h"

class CNetworkStream : public ITStream {
public:
    CNetworkStream();
    ~CNetworkStream() override;

    int Open(tagDevice* device) override;
    int Close() override;
    int Read(char* buffer, UINT32 count, UINT32* done) override;
    int Write(char* buffer, UINT32 count, UINT32* done) override;
    int Read(char* buffer, UINT32 count) override;
    int Write(char* buffer, UINT32 count) override;
    int SetMFPTimeOut(int seconds) override;

    // Asks the device at the record's address for its model name over SLP
    // and writes it into the record's name: 1 when a name was written, else 0.
    int GetDeviceName(tagDevice* device);
    // The model text of an SLP reply (between "MDL:" and ";"); its length or 0.
    int findPrintName(char* reply, int length, char* key, char* out);

    // The TCP port for a platform number.
    static int PortForPlatform(UINT8 platform);

    int timeoutMs() const { return m_timeoutMs.load(); }
    int socketFd() const { return m_socket; }

private:
    // Set by the scan thread while the caller's thread may write a cancel.
    std::atomic<int> m_timeoutMs;
    int m_socket;
};

// Resolves host and connects to service; the connected socket or -1.
int tcp_connect(const char* host, const char* service);
// Repeated blocking connect within timeoutMs; 0 connected, -1 failed.
int socket_connect(int socket, const sockaddr* address, UINT32 length, UINT32 timeoutMs);
// Scope ids of the machine's IPv6 addresses (not on "lo"), at most 16; the count.
int getIPv6ScopeId(int* ids);

constexpr int kMaxIPv6ScopeIds = 16;
