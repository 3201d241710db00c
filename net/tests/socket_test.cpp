// Addresses and their text forms, name resolution, UDP sockets on 127.0.0.1
// and the simulated link's delays, losses, duplicates and routing.
#include <gtest/gtest.h>

#include <thread>

#include "base/types.hpp"
#include "net/socket.hpp"

namespace net {
namespace {

using base::Bytes;

// Checks addresses as text and as values, then passes datagrams through real loopback sockets and
// through a simulated network whose clock the tests set by hand. receive_from() returns nothing
// instead of waiting, so real sockets are polled with short sleeps, while simulated ones are read
// after set_time() has reached the delivery time. Chance on the simulated link comes from a seed,
// so one seed repeats one run exactly.
TEST(Address, ParsesAndPrintsBothFamilies) {
  struct Case {
    const char* text;
    Address want;
    const char* printed;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:5000", Address::v4(127, 0, 0, 1, 5000), "127.0.0.1:5000"},
      {"0.0.0.0:0", Address::v4(0, 0, 0, 0, 0), "0.0.0.0:0"},
      {"[::1]:65535", Address::v6({0, 0, 0, 0, 0, 0, 0, 1}, 65535), "[::1]:65535"},
      {"[2001:db8::abcd:1]:5000", Address::v6({0x2001, 0xdb8, 0, 0, 0, 0, 0xabcd, 1}, 5000),
       "[2001:db8::abcd:1]:5000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = Address::parse(c.text);
    ASSERT_TRUE(a.has_value()) << a.error();
    EXPECT_EQ(*a, c.want);
    EXPECT_EQ(a->to_string(), c.printed);
  }
  // 65536 is one past the largest port. "::1:5000" has no brackets, so the port could not be told
  // from another address group. "localhost:5000" fails because parse() takes literals only; names
  // are for resolve().
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "127.0.0.1:5x",
                          "::1:5000", "[::1]", "[::1:5000", "localhost:5000", "300.0.0.1:1", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Address::parse(bad).has_value());
  }
  // A default address belongs to neither family.
  EXPECT_EQ(Address{}.to_string(), "none");
  // The port plays no part in being unspecified: 9 is set here and the answer is still yes.
  EXPECT_TRUE(Address::v4(0, 0, 0, 0, 9).is_unspecified());
  EXPECT_FALSE(Address::v4(0, 0, 0, 1, 9).is_unspecified());
  EXPECT_TRUE(Address::v6({}, 9).is_unspecified());
  EXPECT_NE(Address::v4(1, 2, 3, 4, 5), Address::v4(1, 2, 3, 4, 6));
  // Equal addresses must hash alike to serve as keys. Unequal ones may collide, so nothing is
  // claimed about them.
  EXPECT_EQ(AddressHash{}(Address::v4(1, 2, 3, 4, 5)), AddressHash{}(Address::v4(1, 2, 3, 4, 5)));
}

TEST(Resolve, LiteralsNeedNoLookupAndBadEntriesSayWhy) {
  auto a = resolve("127.0.0.1:5000");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(*a, std::vector<Address>{Address::v4(127, 0, 0, 1, 5000)});
  auto six = resolve("[::1]:7");
  ASSERT_TRUE(six.has_value());
  EXPECT_EQ(six->front(), Address::v6({0, 0, 0, 0, 0, 0, 0, 1}, 7));
  EXPECT_EQ(resolve("127.0.0.1").error(), "missing port");
  EXPECT_EQ(resolve("127.0.0.1:99999").error(), "invalid port");
  // The .invalid domain is reserved and never resolves, so the lookup fails with or without a
  // network.
  EXPECT_FALSE(resolve("no-such-host.invalid:5000").has_value());
}

TEST(Udp, BindsAnyPortAndCarriesDatagramsOnLoopback) {
  // Port 0 lets the system pick a free port, so test runs side by side do not collide.
  // local_address() then tells which port it was.
  auto a = bind_udp(Address::v4(127, 0, 0, 1, 0));
  auto b = bind_udp(Address::v4(127, 0, 0, 1, 0));
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value());
  const Address at = (*b)->local_address();
  EXPECT_NE(at.port, 0);
  EXPECT_EQ(at.ip, Address::v4(127, 0, 0, 1, 0).ip);
  // The port is taken now.
  EXPECT_FALSE(bind_udp(at).has_value());

  std::array<uint8_t, max_datagram_bytes> buffer{};
  EXPECT_FALSE((*b)->receive_from(buffer).has_value());  // never blocks
  ASSERT_TRUE((*a)->send_to(at, Bytes{1, 2, 3}).has_value());
  std::optional<Datagram> got;
  // Loopback delivery need not be instant, so this polls for about a second before giving up.
  for (int i = 0; i < 1000 && !got; ++i) {
    got = (*b)->receive_from(buffer);
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->from, (*a)->local_address());
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(got->size, 3u);
  // An IPv4 socket cannot send to an IPv6 address.
  EXPECT_FALSE((*a)->send_to(Address::v6({0, 0, 0, 0, 0, 0, 0, 1}, 9), Bytes{1}).has_value());
}

TEST(Udp, RouteToALoopbackAddressStartsFromLoopback) {
  auto local = local_address_toward(Address::v4(127, 0, 0, 1, 9));
  ASSERT_TRUE(local.has_value());
  // The ip alone is compared, since the route decides the address and not the port.
  EXPECT_EQ(local->ip, Address::v4(127, 0, 0, 1, 0).ip);
  EXPECT_FALSE(local_address_toward(Address{}).has_value());
}

// Returns the first byte of each waiting datagram, in order of arrival, and copies the whole
// datagrams to `all` if given. Senders must put in at least one byte, as the size is not looked
// at.
Bytes drain(Socket& s, std::vector<Bytes>* all = nullptr) {
  std::array<uint8_t, max_datagram_bytes> buffer{};
  Bytes firsts;
  while (auto d = s.receive_from(buffer)) {
    firsts.push_back(buffer[0]);
    if (all) all->emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(d->size));
  }
  return firsts;
}

TEST(SimLink, DeliversAfterTheLatencyAndRoutesToWildcardBindings) {
  // The settings are latency, jitter, loss and duplication, in that order; here a fixed 0.1 s and
  // no chance at all.
  SimNetwork net({0.1, 0.0, 0.0, 0.0}, 1);
  auto server = *net.bind(Address::v4(0, 0, 0, 0, 5000));
  auto client = *net.bind(Address::v4(0, 0, 0, 0, 0));
  EXPECT_GE(client->local_address().port, 49152);
  ASSERT_TRUE(client->send_to(Address::v4(127, 0, 0, 1, 5000), Bytes{7}));
  net.set_time(0.099);
  EXPECT_TRUE(drain(*server).empty());
  // A datagram sent at 0 with 0.1 s of latency is readable at exactly 0.1, not just after it.
  net.set_time(0.1);
  std::array<uint8_t, max_datagram_bytes> buffer{};
  auto got = server->receive_from(buffer);
  ASSERT_TRUE(got.has_value());
  // A wildcard-bound sender appears as loopback with its port.
  EXPECT_EQ(got->from, Address::v4(127, 0, 0, 1, client->local_address().port));
  EXPECT_FALSE(net.bind(Address::v4(0, 0, 0, 0, 5000)).has_value());
  net.set_time(0.05);  // time never goes back
  EXPECT_EQ(net.time(), 0.1);
}

TEST(SimLink, LossAndDuplicatesFollowTheSettingsAndTheSeed) {
  auto run = [](uint64_t seed) {
    SimNetwork net({0.05, 0.05, 0.25, 0.25}, seed);
    auto a = *net.bind(Address::v4(10, 0, 0, 1, 1));
    auto b = *net.bind(Address::v4(10, 0, 0, 2, 2));
    // All are sent at time 0, so arrival times differ by jitter alone. The byte wraps after 255.
    for (int i = 0; i < 2000; ++i) (void)a->send_to(b->local_address(), Bytes{static_cast<uint8_t>(i)});
    // The longest delay is 0.05 + 0.05 = 0.1 s, so by now everything has arrived.
    net.set_time(1.0);
    std::vector<Bytes> all;
    drain(*b, &all);
    return std::pair{net.stats(), all};
  };
  const auto [stats, got] = run(5);
  EXPECT_EQ(stats.sent, 2000u);
  // 2000 * 0.25 = 500 lost. Duplication is drawn for the 1500 survivors, hence 1500 * 0.25 = 375
  // below.
  EXPECT_NEAR(static_cast<double>(stats.lost), 500.0, 80.0);
  EXPECT_NEAR(static_cast<double>(stats.duplicated), 375.0, 80.0);
  EXPECT_EQ(stats.delivered, got.size());
  // Each datagram sent arrives once, unless lost, and each duplicate adds one more.
  EXPECT_EQ(got.size(), stats.sent - stats.lost + stats.duplicated);
  // Jitter reorders: the arrival order differs from the send order somewhere.
  bool reordered = false;
  for (size_t i = 1; i < got.size(); ++i) reordered |= got[i][0] != static_cast<uint8_t>(got[i - 1][0] + 1);
  EXPECT_TRUE(reordered);
  // Same seed, same run.
  EXPECT_EQ(run(5).second, got);
  EXPECT_NE(run(6).second, got);
}

TEST(SimLink, DatagramsToNobodyAreCountedAndClosedSocketsFreeTheirAddress) {
  SimNetwork net;
  auto a = *net.bind(Address::v4(10, 0, 0, 1, 1));
  (void)a->send_to(Address::v4(10, 0, 0, 9, 9), Bytes{1});
  {
    // This socket closes at the end of the block with its datagram still unread.
    auto b = *net.bind(Address::v4(10, 0, 0, 2, 2));
    (void)a->send_to(b->local_address(), Bytes{1});
  }
  net.set_time(1.0);
  auto again = net.bind(Address::v4(10, 0, 0, 2, 2));
  ASSERT_TRUE(again.has_value());
  // The new owner of the address does not inherit what was sent to the old one. That datagram
  // counts as undeliverable, as does the one to an address nobody had bound.
  EXPECT_TRUE(drain(**again).empty());
  EXPECT_EQ(net.stats().undeliverable, 2u);
}

TEST(LinkFate, FollowsItsSettingsAndRepeatsForASeed) {
  LinkFate lost({0.1, 0.0, 1.0, 0.0}, 1);
  // With duplication at 1.0 each send yields two copies. Each delay lies within 0.1 - 0.05 and 0.1
  // + 0.05.
  LinkFate twice({0.1, 0.05, 0.0, 1.0}, 2);
  LinkFate again({0.1, 0.05, 0.0, 1.0}, 2);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(lost.next().count, 0);
    const auto c = twice.next();
    const auto d = again.next();
    ASSERT_EQ(c.count, 2);
    for (int k = 0; k < 2; ++k) {
      EXPECT_GE(c.delay[k], 0.05);
      EXPECT_LE(c.delay[k], 0.15);
      EXPECT_EQ(c.delay[k], d.delay[k]);  // the same seed, the same fates
    }
  }
  // Jitter beyond the latency never makes a delay negative.
  LinkFate wide({0.01, 0.5, 0.0, 0.0}, 3);
  // 0.01 - 0.5 would be -0.49, a delivery before the sending; the delay has to stop at zero.
  for (int i = 0; i < 200; ++i) EXPECT_GE(wide.next().delay[0], 0.0);
}


}  // namespace
}  // namespace net
