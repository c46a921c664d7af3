#pragma once

#include <string_view>

namespace serve {

// Writes every byte to the socket, retrying interrupted and partial sends; false when the peer is gone.
bool SendAll(int socket, std::string_view bytes);

} // namespace serve
