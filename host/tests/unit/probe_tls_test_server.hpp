/*
 * Creates throwaway certificates and runs a TLS server on loopback that behaves or misbehaves on
 * request. make_test_pki writes the key and certificate files, and a TlsTestServer loads one pair
 * into a context shared by its connections. Each accepted connection goes to serve(), where the
 * mode decides whether the client gets a response, silence or a hang-up. A test first checks ok(),
 * then connects to port(), and reads last_request() after the probe has returned.
 */
#pragma once
// A loopback HTTPS server for the HTTP probe's tests, with a certificate authority made
// for the test run by the openssl tool.
#include "loopback_server.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veyra::testing_support {

// Makes ca.pem plus a server key and certificate for `host_name`, and a second, untrusted
// self-signed certificate for the same name. Answers false when the tool fails.
inline bool make_test_pki(const std::filesystem::path& dir, const std::string& host_name) {
    const std::string d = dir.string();
    // Without -nodes the tool would ask for a passphrase to encrypt the keys, and the unattended
    // run could not answer.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // Joined with &&, so the first failing step decides the result. The host name goes into
    // san.ext because signing a request with x509 takes extensions from that file, and clients
    // check the subjectAltName. The directory stands in single quotes, so its path must not
    // contain one.
    const std::string cmd =
        "cd '" + d + "' && printf 'subjectAltName=DNS:" + host_name + "\\n' > san.ext && " +
        "openssl req -x509" + key + "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Veyra Test CA' && " +
        "openssl req" + key + "-keyout server.key -out server.csr -subj '/CN=" + host_name + "' && " +
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 " +
        "-extfile san.ext -out server.pem && " +
        "openssl req -x509" + key + "-keyout rogue.key -out rogue.pem -days 2 -subj '/CN=" + host_name + "' " +
        "-addext 'subjectAltName=DNS:" + host_name + "'";
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

class TlsTestServer {
public:
    enum class Mode { answer, hang_after_handshake, close_after_handshake, no_handshake };

    TlsTestServer(const std::filesystem::path& cert, const std::filesystem::path& key, Mode mode, int status = 200)
        : mode_(mode), status_(status) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        ok_ = SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) == 1;
    }
    ~TlsTestServer() {
        server_.stop();  // no connection may still use the context
        SSL_CTX_free(ctx_);
    }

    bool ok() const { return ok_; }
    std::uint16_t port() const { return server_.port(); }
    std::string last_request() const {
        std::lock_guard lk(m_);
        return last_request_;
    }

private:
    void serve(Connection& c) {
        boost::system::error_code ec;
        char byte;
        if (mode_ == Mode::no_handshake) {
            // Swallows the client's handshake bytes without replying, until the client gives up
            // and closes.
            while (c.read_some(boost::asio::buffer(&byte, 1), ec) > 0) {
            }
            return;
        }
        SSL* ssl = SSL_new(ctx_);
        // SSL_set_fd does not hand over the socket: SSL_free below leaves it open, and the
        // connection object still owns it.
        SSL_set_fd(ssl, static_cast<int>(c.native_handle()));
        // A client that rejects the certificate can make this fail; the code then goes straight to
        // the cleanup.
        if (SSL_accept(ssl) == 1) {
            if (mode_ == Mode::answer) {
                std::string in;
                char buf[2048];
                int n;
                // The request head ends at the first blank line. A client that closes early ends
                // the loop too, and what arrived so far is recorded.
                while (in.find("\r\n\r\n") == std::string::npos && (n = SSL_read(ssl, buf, sizeof buf)) > 0)
                    in.append(buf, static_cast<std::size_t>(n));
                {
                    std::lock_guard lk(m_);
                    last_request_ = in;
                }
                const std::string body(100000, 'x');  // a body the probe does not wait for
                const std::string out = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n";
                SSL_write(ssl, out.data(), static_cast<int>(out.size()));
                SSL_write(ssl, body.data(), static_cast<int>(body.size()));
            } else if (mode_ == Mode::hang_after_handshake) {
                // Peeking leaves the request bytes in the socket, so once they have arrived
                // receive() returns at once each time. The loop lasts until the server stops or
                // the connection fails, and the pause keeps it from spinning.
                while (!server_.stopping() && c.receive(boost::asio::buffer(&byte, 1), Connection::message_peek, ec) > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        // In close_after_handshake mode control comes here directly, so the client sees the
        // connection end without a single response byte.
        SSL_free(ssl);
        c.shutdown(Connection::shutdown_both, ec);
    }

    Mode mode_;
    int status_;
    SSL_CTX* ctx_ = nullptr;
    bool ok_ = false;
    mutable std::mutex m_;
    std::string last_request_;
    LoopbackServer server_{[this](Connection& c) { serve(c); }};  // last: stopped before the rest goes
};

}  // namespace veyra::testing_support
