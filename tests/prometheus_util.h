// Node exporter and Prometheus started by a test on free loopback ports, and plain HTTP to them.
#pragma once
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/process.h"

// A port nobody listens on right now.
inline int free_loopback_port()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// The body of GET `path`, or empty when nothing answers.
inline std::string http_get(int port, const std::string& path)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: text/plain\r\n\r\n";
        if (write(fd, request.data(), request.size()) == ssize_t(request.size())) {
            char buf[65536];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) response.append(buf, size_t(n));
        }
    }
    close(fd);
    size_t body = response.find("\r\n\r\n");
    return body == std::string::npos ? "" : response.substr(body + 4);
}

// A server the test runs: started with its output in `log`, ended with SIGTERM.
struct Server {
    pid_t pid = -1;
    int port = -1;
    std::string log;

    // Runs argv on a fresh free port; `with_port` gives the arguments from the port. Another
    // test may take the port between the probe and the server's bind: then the server ends at
    // once, and it is started again on another port.
    template <class Args>
    bool spawn(const std::string& log_path, Args&& with_port)
    {
        log = log_path;
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = free_loopback_port();
            std::vector<std::string> args = with_port(port);
            pid = fork();
            if (pid == 0) {
                int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(out, 1);
                dup2(out, 2);
                std::vector<char*> argv;
                for (std::string& a : args) argv.push_back(a.data());
                argv.push_back(nullptr);
                execvp(argv[0], argv.data());
                _exit(127);
            }
            if (pid < 0 || port <= 0) return false;
            if (wait_listening(60)) return true;
            stop();
        }
        return false;
    }
    // Until something accepts on the port; false when the server ended first.
    bool wait_listening(double timeout_s)
    {
        for (int i = 0; i < int(timeout_s / 0.05); ++i) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(uint16_t(port));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (up) return true;
            usleep(50000);
        }
        return true;  // slow to come up, but running: the caller's own waits decide
    }
    bool running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Server() { stop(); }
};

struct Exporter : Server {  // node exporter with the textfile collector, and any `extra` arguments
    bool start(const std::string& textfile_dir, const std::vector<std::string>& extra = {})
    {
        return spawn(textfile_dir + "/../exporter.log", [&](int p) {
            std::vector<std::string> args{"prometheus-node-exporter",
                                          "--web.listen-address=127.0.0.1:" + std::to_string(p),
                                          "--collector.disable-defaults", "--collector.textfile",
                                          "--collector.textfile.directory=" + textfile_dir};
            args.insert(args.end(), extra.begin(), extra.end());
            return args;
        });
    }
    // Scrapes until the body holds `needle` (the exporter needs a moment to listen).
    std::string scrape_until(const std::string& needle, double timeout_s = 20)
    {
        std::string body;
        for (int i = 0; i < int(timeout_s / 0.1); ++i) {
            body = http_get(port, "/metrics");
            if (body.find(needle) != std::string::npos) break;
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            usleep(100000);
        }
        return body;
    }
};

// A Prometheus server scraping `target` every `scrape` (default every second) with the shipped
// rules, evaluated every `evaluation`.
struct PrometheusServer : Server {
    bool start(const std::string& dir, int target_port, const std::string& scrape = "1s",
               const std::string& evaluation = "1s")
    {
        std::string config = dir + "/prometheus.yml";
        std::ofstream(config) << "global:\n  scrape_interval: " << scrape << "\n  evaluation_interval: " << evaluation
                              << "\n"
                                 "rule_files:\n  - '" PYRO_SOURCE_DIR "/data/prometheus/pyrolark.rules.yml'\n"
                                 "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                                 "      - targets: ['127.0.0.1:"
                              << target_port << "']\n";
        return spawn(dir + "/prometheus.log", [&](int p) {
            return std::vector<std::string>{"prometheus", "--config.file=" + config,
                                            "--storage.tsdb.path=" + dir + "/tsdb",
                                            "--web.listen-address=127.0.0.1:" + std::to_string(p)};
        });
    }
};
