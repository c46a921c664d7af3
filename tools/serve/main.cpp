// quenmark-serve: serves a content folder over HTTP on 127.0.0.1 for demos and development. Answers
// the speed test's probe path, echoes WebSocket messages on /echo and, with --uploads, stores
// uploaded log files.

#include "ShareLib/ServerSpeedTester.h"
#include "tools/serve/HttpServer.h"
#include "tools/serve/MultipartReader.h"
#include "tools/serve/StaticFiles.h"
#include "tools/serve/WebSocketSession.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_quit = false;

constexpr const char* EchoPath = "/echo";

void OnSignal(int) { g_quit = true; }

void PrintUsage(std::ostream& out) {
    out << "usage: quenmark-serve --root DIR [--port N] [--uploads DIR]\n"
           "  --root DIR     folder whose files are served (GET, HEAD, byte ranges)\n"
           "  --port N       port on 127.0.0.1; 0 (the default) picks a free one\n"
           "  --uploads DIR  accept POST uploads (multipart, file sections) into this folder\n"
           "A WebSocket client that connects to ws://127.0.0.1:PORT/echo gets every message back.\n";
}

// The extension of the uploaded file's name when it is short and plain; the rest of the name the
// sender gave is never used.
std::string SafeExtension(const std::string& fileName) {
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || fileName.size() - dot > 9 || dot + 1 == fileName.size())
        return ".bin";
    std::string extension = fileName.substr(dot);
    for (size_t i = 1; i < extension.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(extension[i])))
            return ".bin";
    return extension;
}

class UploadStore {
public:
    explicit UploadStore(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    serve::Response Accept(const serve::Request& request) {
        auto parts = serve::MultipartReader::Parse(request);
        if (!parts)
            return serve::Response::Text(400, "Send the file as multipart/form-data with a file section\n");
        std::vector<std::string> stored;
        for (auto& part : *parts) {
            if (part.fileName.empty())
                continue;
            auto name = Store(part);
            if (!name)
                return serve::Response::Text(500, "Cannot write the upload into " + m_folder.string() + "\n");
            stored.push_back(*name);
        }
        if (stored.empty())
            return serve::Response::Text(400, "The form has no file section\n");
        std::string text = "Stored";
        for (auto& name : stored)
            text += " " + name;
        return serve::Response::Text(200, text + "\n");
    }

private:
    std::optional<std::string> Store(const serve::MultipartPart& part) {
        std::lock_guard lock(m_mutex);
        std::time_t now = std::time(nullptr);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
        std::string name = "upload-" + std::string(stamp) + "-" + std::to_string(++m_counter) + SafeExtension(part.fileName);
        std::filesystem::path target = m_folder / name;
        std::filesystem::path partial = m_folder / (name + ".part");
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(part.data.data(), static_cast<std::streamsize>(part.data.size()));
            if (!out.flush())
                return std::nullopt;
        }
        std::error_code error;
        std::filesystem::rename(partial, target, error);
        if (error)
            return std::nullopt;
        std::cout << "upload: " << part.data.size() << " bytes from field '" << part.name << "' stored as "
                  << target.string() << std::endl;
        return name;
    }

    std::filesystem::path m_folder;
    std::mutex m_mutex;
    uint64_t m_counter = 0;
};

} // namespace

int main(int argc, char** argv) {
    std::filesystem::path root;
    std::filesystem::path uploads;
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        bool hasValue = i + 1 < argc;
        if (argument == "--root" && hasValue) {
            root = argv[++i];
        } else if (argument == "--uploads" && hasValue) {
            uploads = argv[++i];
        } else if (argument == "--port" && hasValue) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                std::cerr << "quenmark-serve: --port needs a number from 0 to 65535, got '" << argv[i] << "'\n";
                return 2;
            }
        } else if (argument == "--help" || argument == "-h") {
            PrintUsage(std::cout);
            return 0;
        } else {
            std::cerr << "quenmark-serve: unknown or incomplete argument '" << argument << "'\n";
            PrintUsage(std::cerr);
            return 2;
        }
    }
    if (root.empty()) {
        std::cerr << "quenmark-serve: --root is required\n";
        PrintUsage(std::cerr);
        return 2;
    }
    if (!std::filesystem::is_directory(root)) {
        std::cerr << "quenmark-serve: the root " << root << " is not a folder\n";
        return 2;
    }
    std::optional<UploadStore> store;
    if (!uploads.empty()) {
        std::error_code error;
        std::filesystem::create_directories(uploads, error);
        if (error) {
            std::cerr << "quenmark-serve: cannot create the uploads folder " << uploads << ": " << error.message() << "\n";
            return 2;
        }
        store.emplace(uploads);
    }

    serve::StaticFiles files(root);
    std::string probePath = ServerSpeedTester::ProbePath;
    serve::HttpServer server([&](const serve::Request& request, serve::ResponseWriter& writer) {
        if (serve::WebSocketSession::IsUpgrade(request)) {
            if (request.path != EchoPath) {
                writer.CloseConnection();
                writer.Send(serve::Response::Text(404, "No WebSocket service here; the echo is at " +
                                                           std::string(EchoPath) + "\n"));
            } else if (auto session = serve::WebSocketSession::Accept(request, writer)) {
                session->Echo();
            }
        } else if (request.path == probePath && (request.method == "GET" || request.method == "HEAD")) {
            writer.Send(serve::Response::Text(200, "ok\n"));
        } else if (request.method == "POST") {
            writer.Send(store ? store->Accept(request)
                              : serve::Response::Text(403, "Uploads are off; start the server with --uploads DIR\n"));
        } else {
            writer.Send(files.Answer(request));
        }
    });

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    try {
        server.Start(static_cast<uint16_t>(port));
    } catch (const std::exception& error) {
        std::cerr << "quenmark-serve: " << error.what() << "\n";
        return 1;
    }
    std::cout << "http://127.0.0.1:" << server.Port() << std::endl;
    std::cout << "WebSocket echo: ws://127.0.0.1:" << server.Port() << EchoPath << std::endl;
    while (!g_quit)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.Stop();
    std::cout << "quenmark-serve: stopped" << std::endl;
    return 0;
}
