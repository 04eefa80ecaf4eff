#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// The server side of the WebSocket protocol, as much as a data stream needs: the opening
// handshake, unmasked text frames to the client, and reading the client's masked control frames.
namespace veyra::sim::websocket {

// Sec-WebSocket-Accept for a Sec-WebSocket-Key: base64(SHA-1(key + protocol GUID)).
std::string accept_key(std::string_view client_key);

// Checks an HTTP request head (up to and including the blank line) for a WebSocket upgrade and
// returns the complete "101 Switching Protocols" response, or an error text for a 400 answer.
std::expected<std::string, std::string> handshake_response(std::string_view request_head);

// "HTTP/1.1 400 Bad Request" with the reason as body.
std::string bad_request(std::string_view reason);

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// One final frame from server to client (never masked).
std::string encode_frame(Opcode opcode, std::string_view payload);

// The first two bytes of a frame, and how many more header bytes (extended length + mask) follow.
struct FrameStart {
  bool fin;
  Opcode opcode;
  bool masked;
  std::uint8_t length7;  // 0-125, or 126/127 for a 16/64-bit length
  std::size_t extra_header_bytes;
};
FrameStart parse_frame_start(std::uint8_t b0, std::uint8_t b1);

// The payload length from the extended length bytes (none, 2 or 8 bytes).
std::uint64_t payload_length(const FrameStart& start, std::string_view extended);

// XOR-unmasks a client payload in place with its 4-byte key.
void unmask(std::string& payload, std::string_view key);

}  // namespace veyra::sim::websocket
