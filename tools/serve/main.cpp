// quenmark-serve: serves a content folder over HTTP on 127.0.0.1 for demos and development. Answers
// the speed test's probe path, echoes WebSocket messages on /echo and, with --uploads, stores the
// log files that the settings panel uploads.

#include "Launcher/ServerSettingsPanel.h"
#include "tools/serve/ContentServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <iostream>
#include <string>
#include <sys/resource.h>

namespace {

// Takes the stream as an argument because --help prints to standard output, while argument errors
// print to standard error.
void PrintUsage(std::ostream& out) {
    out << "usage: quenmark-serve --root DIR [--port N] [--uploads DIR]\n"
           "  --root DIR     folder whose files are served (GET, HEAD, byte ranges)\n"
           "  --port N       port on 127.0.0.1; 0 (the default) picks a free one\n"
           "  --uploads DIR  store the log uploads POSTed to "
        << ServerSettingsPanel::LogUploadPath
        << " into this folder\n"
           "A WebSocket client that connects to ws://127.0.0.1:PORT/echo gets every message back.\n";
}

// Every connection is a descriptor; take all the system allows this process.
void RaiseDescriptorLimit() {
    // A process may raise its soft limit up to the hard limit without extra privileges. If either
    // call fails, the server runs with the limit it had.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

// Exit codes: 2 for bad arguments or unusable folders, 1 when the server cannot start, 0 after
// --help or a normal stop.
int main(int argc, char** argv) {
    serve::ContentServer::Settings settings;
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // An option at the very end has no value, so it matches none of the branches that need one
        // and ends in the "unknown or incomplete" message.
        bool hasValue = i + 1 < argc;
        if (argument == "--root" && hasValue) {
            settings.root = argv[++i];
        } else if (argument == "--uploads" && hasValue) {
            settings.uploads = argv[++i];
        } else if (argument == "--port" && hasValue) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            // strtol stops at the first character that is not a digit: for "80x" it returns 80
            // with end at "x", so the text is refused. The range check also guards the narrowing
            // to uint16_t below, where 70000 would wrap to 4464.
            if (*end != '\0' || port < 0 || port > 65535) {
                std::cerr << "quenmark-serve: --port needs a number from 0 to 65535, got '" << argv[i]
                          << "'\n";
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
    if (settings.root.empty()) {
        std::cerr << "quenmark-serve: --root is required\n";
        PrintUsage(std::cerr);
        return 2;
    }
    if (!std::filesystem::is_directory(settings.root)) {
        std::cerr << "quenmark-serve: the root " << settings.root << " is not a folder\n";
        return 2;
    }
    if (settings.uploads) {
        std::error_code error;
        std::filesystem::create_directories(*settings.uploads, error);
        if (error) {
            std::cerr << "quenmark-serve: cannot create the uploads folder " << *settings.uploads << ": "
                      << error.message() << "\n";
            return 2;
        }
    }

    RaiseDescriptorLimit();
    // SIGINT and SIGTERM end the wait below; the server stops cleanly then.
    boost::asio::io_context signals;
    // Registered before the server starts, so a signal that comes during start-up waits for run()
    // below instead of killing the process.
    boost::asio::signal_set quit(signals, SIGINT, SIGTERM);
    quit.async_wait([](const boost::system::error_code&, int) {});

    serve::ContentServer server(settings);
    try {
        server.Start(static_cast<uint16_t>(port));
    } catch (const std::exception& error) {
        std::cerr << "quenmark-serve: " << error.what() << "\n";
        return 1;
    }
    // Asks the server for its port, since --port 0 leaves the choice open until then. std::endl
    // flushes, so a program reading through a pipe gets the address at once.
    std::cout << "http://127.0.0.1:" << server.Port() << std::endl;
    std::cout << "WebSocket echo: ws://127.0.0.1:" << server.Port() << serve::HttpSession::EchoPath
              << std::endl;
    // Nothing else is queued on this context, so run() blocks until the first signal completes the
    // wait and then returns.
    signals.run();
    server.Stop();
    std::cout << "quenmark-serve: stopped" << std::endl;
    return 0;
}
