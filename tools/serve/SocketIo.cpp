/*
 * Sends a whole buffer over a socket, so that callers have just success or failure to handle.
 */
#include "tools/serve/SocketIo.h"

#include <cerrno>
#include <sys/socket.h>

namespace serve {

bool SendAll(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
        ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

} // namespace serve
