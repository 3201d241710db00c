// Reads arbitrary bytes as connect tokens:
//   - as a whole public token (2048 bytes expected);
//   - as the plain private part, which a server only ever sees after the seal
//     opened, so the bytes are also sealed under the server's key and sent to
//     a live server inside a connection request;
//   - as a sealed private part, opened with a fixed key.
// What reads must write back and read again to the same value; nothing may
// crash.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "net/netcode_packet.hpp"
#include "net/netcode_server.hpp"
#include "net/netcode_token.hpp"
#include "net/protocol.hpp"

using namespace net;
using namespace net::netcode;

namespace {

constexpr double now = 1'700'000'000.0;
const Address server_at = Address::v4(127, 0, 0, 1, 5000);

Key fixed_key() {
  Key k;
  k.fill(0x42);
  return k;
}

bool same(const PrivateToken& a, const PrivateToken& b) {
  return a.client_id == b.client_id && a.timeout_seconds == b.timeout_seconds &&
         a.server_addresses == b.server_addresses && a.client_to_server_key == b.client_to_server_key &&
         a.server_to_client_key == b.server_to_client_key && a.user_data == b.user_data;
}

void public_token(std::span<const uint8_t> bytes) {
  auto token = ConnectToken::read(bytes);
  if (!token) return;
  const auto again = token->write();
  auto back = ConnectToken::read(again);
  if (!back || back->write() != again) std::abort();
  if (back->server_addresses != token->server_addresses || back->expire_timestamp != token->expire_timestamp) {
    std::abort();
  }
}

void private_token(std::span<const uint8_t> bytes) {
  std::array<uint8_t, private_token_bytes - mac_bytes> plain{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), plain.size()), plain.begin());
  if (auto token = PrivateToken::read(plain)) {
    auto back = PrivateToken::read(token->write());
    if (!back || !same(*back, *token)) std::abort();
  }

  // Seal whatever it is, as a holder of the key could, and ask a server.
  RequestPacket request;
  request.protocol_id = protocol_id;
  request.expire_timestamp = static_cast<uint64_t>(now) + 60;
  request.nonce.fill(3);
  const auto ad_token = [&] {
    std::vector<uint8_t> ad(version_info.begin(), version_info.end());
    for (int i = 0; i < 8; ++i) ad.push_back(static_cast<uint8_t>(request.protocol_id >> (8 * i)));
    for (int i = 0; i < 8; ++i) ad.push_back(static_cast<uint8_t>(request.expire_timestamp >> (8 * i)));
    return ad;
  }();
  seal_xchacha(plain, ad_token, request.nonce, fixed_key(), request.private_data);

  SimNetwork net;
  ServerConfig config;
  config.protocol_id = protocol_id;
  config.private_key = fixed_key();
  config.public_addresses = {server_at};
  config.max_clients = 2;
  Server server = *Server::create(std::move(config), *net.bind(server_at), now);
  auto sender = *net.bind(Address::v4(127, 0, 0, 1, 6000));
  std::array<uint8_t, max_packet_bytes> out{};
  const size_t n = write_request_packet(request, out);
  (void)sender->send_to(server_at, std::span<const uint8_t>(out.data(), n));
  net.set_time(now + 0.01);
  server.update(now + 0.01);
}

void sealed_private_token(std::span<const uint8_t> bytes) {
  if (bytes.size() < private_token_bytes) return;
  SealedPrivateToken sealed{};
  std::copy_n(bytes.begin(), sealed.size(), sealed.begin());
  TokenNonce nonce{};
  (void)PrivateToken::open(sealed, protocol_id, 0, nonce, fixed_key());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  public_token(bytes);
  private_token(bytes);
  sealed_private_token(bytes);
  return 0;
}
