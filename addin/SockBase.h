// IPv4 socket layer of the terminal link: one object wraps one descriptor and
// keeps one sticky error code.
#pragma once

#include <netdb.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>

// Abstract interface of every socket operation; SockBase implements all of it.
class ISock {
public:
    // Virtual, so deleting through an ISock pointer runs the SockBase destructor and closes the
    // socket.
    virtual ~ISock() {}
    virtual bool create(unsigned reserved, unsigned short port, const char* address, bool nonBlocking, int protocol,
                        int type) = 0;
    virtual void setSockTimeout(unsigned connectMs, unsigned bindMs, unsigned acceptMs) = 0;
    virtual bool connect_s() = 0;
    virtual bool bind_s() = 0;
    virtual bool accept_s(int listening) = 0;
    virtual bool listen_s(int backlog) = 0;
    virtual bool close() = 0;
    virtual int recv(unsigned char* buffer, unsigned size, unsigned ms) = 0;
    virtual int recvAny(unsigned char* buffer, unsigned size) = 0;
    virtual int send(const unsigned char* data, unsigned size, unsigned ms) = 0;
    virtual bool waitForWriteData(int ms) = 0;
    virtual bool waitForRecieveData(int ms) = 0;
    virtual bool setSockOpt(int level, int name, const void* value, int length) = 0;
    virtual bool getSockName() = 0;
    virtual bool getHostName(char* buffer, int size) = 0;
    virtual struct hostent* getHostInformation(const char* name) = 0;
    virtual const char* getDomainName() = 0;
    virtual bool isAlive() = 0;
    virtual bool bonnected() = 0;
    virtual bool binded() = 0;
    virtual bool listened() = 0;
    virtual bool accepted() = 0;
    virtual void clearError() = 0;
    virtual int getError() = 0;
    virtual int getWSAError() = 0;
    virtual void setError(int code) = 0;
    virtual bool init() = 0;
    virtual bool deinit() = 0;
};

class SockBase : public ISock {
public:
    // Set only by a successful connect_s, bind_s, listen_s or accept_s, and reset to STATE_NONE by
    // close; held in the int32_t field state.
    enum State : int32_t { STATE_NONE = 0, STATE_CONNECTED = 1, STATE_BOUND = 2, STATE_LISTENING = 3, STATE_ACCEPTED = 4 };

    SockBase();
    ~SockBase() override;
    // Copying is deleted: the object owns its descriptor and both name buffers, which the
    // destructor closes and frees, and its mutexes cannot be copied.
    SockBase(const SockBase&) = delete;
    SockBase& operator=(const SockBase&) = delete;

    bool create(unsigned reserved, unsigned short port, const char* address, bool nonBlocking, int protocol,
                int type) override;
    void setSockTimeout(unsigned connectMs, unsigned bindMs, unsigned acceptMs) override;
    bool connect_s() override;
    bool bind_s() override;
    bool accept_s(int listening) override;
    bool listen_s(int backlog) override;
    bool close() override;
    int recv(unsigned char* buffer, unsigned size, unsigned ms) override;
    int recvAny(unsigned char* buffer, unsigned size) override;
    int send(const unsigned char* data, unsigned size, unsigned ms) override;
    bool waitForWriteData(int ms) override;
    bool waitForRecieveData(int ms) override;
    bool setSockOpt(int level, int name, const void* value, int length) override;
    bool getSockName() override;
    bool getHostName(char* buffer, int size) override;
    struct hostent* getHostInformation(const char* name) override;
    const char* getDomainName() override;
    bool isAlive() override;
    bool bonnected() override;
    bool binded() override;
    bool listened() override;
    bool accepted() override;
    void clearError() override;
    int getError() override;
    int getWSAError() override;
    void setError(int code) override;
    bool init() override;
    bool deinit() override;

    // The first step of create: closes, clears the error and fills sockAddr and the socket type
    // without opening a socket.
    bool createInternal(unsigned reserved, unsigned short port, const char* address, int* protocol, int* type);

    // The address parser in front of the host lookup: true and the four bytes,
    // first number first, when the text reads as a dotted quad.
    static bool parseDottedQuad(const char* text, unsigned char bytes[4]);
    // Elapsed time on the 32-bit tick counter: a wrap between the readings is harmless.
    static bool limitPassed(uint32_t start, uint32_t now, uint32_t limit);

    // Read by the owner (the add-in object reads descriptor, errorCode and wsaError).
    struct sockaddr_in sockAddr;
    // -1 when no socket is open; isAlive and every I/O method test this value.
    int32_t descriptor;
    // The 256-char local host name, allocated by getHostInformation on first use and freed by the
    // destructor.
    char* hostNameBuffer;
    // The domain part cached by getDomainName in its own 256-char block, freed by the destructor.
    char* domainNameBuffer;
    int32_t wsaError;
    // Negative code of the first failure since the last clear; 0 means none.
    int32_t errorCode;
    // Atomic, set last by create and cleared by close; connect_s and bind_s refuse to run while it
    // is false.
    std::atomic<bool> created;
    bool nonBlocking;
    // recvMutex serializes recv and recvAny, and sendMutex serializes send, so one read and one
    // write may still run at once.
    std::mutex recvMutex;
    std::mutex sendMutex;
    // Millisecond limits for the connect, bind and accept loops, 3000 each by default, changed by
    // setSockTimeout.
    uint32_t connectTimeout;
    uint32_t bindTimeout;
    uint32_t acceptTimeout;
    int32_t state;

protected:
    // The sticky rule, applied without going through setError.
    void recordError(int code);

private:
    // Shared poll wait behind waitForWriteData and waitForRecieveData; timeoutCode is the code a
    // timeout records.
    bool waitFor(short events, int ms, int timeoutCode);
};

// Millisecond pause and millisecond tick counter behind every timed loop here.
void Sleep(int ms);
uint32_t GetTickCount();
