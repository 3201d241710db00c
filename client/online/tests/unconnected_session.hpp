#pragma once
// Test support: a session over a connection that never connects, for tests
// that only set and read its roster, id and team (its messages queue up).

#include <chrono>
#include <string>
#include <utility>

#include "client/online/session.hpp"
#include "net/connection.hpp"
#include "net/protocol.hpp"
#include "net/socket.hpp"

namespace online::testing {

inline Session unconnected_session(net::SimNetwork& network, std::string name = "Me") {
  using namespace std::chrono_literals;
  auto socket = network.bind(net::Address::v4(0, 0, 0, 0, 0));
  auto connection = net::Connection::open(net::Address::v4(127, 0, 0, 1, 5000),
                                          *net::parse_key(net::default_connect_key), std::move(*socket),
                                          1'700'000'000s, 1000);
  return Session::over(std::move(*connection), std::move(name), {});
}

}  // namespace online::testing
