// The simulated hardware in words, for the console: its ports with their
// settings and counters, VLANs and members, address tables, routes, groups,
// policers, rules, rule downloads, mirrors and the VRIDs each interface
// forwards for.
#include "hal_show.h"

#include <cstdio>

#include "hal_mirror.h"
#include "hal_policy_match.h"
#include "ose/wire.h"

namespace peers {

using ose::wire::get32;

namespace {

// Two lowercase digits a byte with nothing between them, so a 20-byte entry becomes 40 characters.
std::string hex(const uint8_t* b, size_t n) {
  std::string s;
  char x[4];
  for (size_t i = 0; i < n; ++i) {
    snprintf(x, sizeof x, "%02x", b[i]);
    s += x;
  }
  return s;
}
std::string mac_text(const uint8_t* m) {
  char t[20];
  snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}
// The first octet is the top byte: 0x0A000102 gives 10.0.1.2. The longest address, 15 characters,
// and its terminator just fill the buffer.
std::string ip_text(uint32_t a) {
  char t[16];
  snprintf(t, sizeof t, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return t;
}
std::string hex_index(uint32_t i) {
  char t[12];
  snprintf(t, sizeof t, "0x%08x", i);
  return t;
}

// The port (with its link) or group behind a VLAN's or group's member, for the console.
std::string lower_text(const HalState& hw, uint32_t lower) {
  // A port counts as up only when it is both enabled and linked. An index that is neither a port
  // nor a group adds no text.
  if (const HalPort* p = hw.port_of(lower))
    return " port=" + std::to_string(p->number) + (p->enabled && p->link ? " up" : " down");
  return hw.lags.count(lower) ? " group" : "";
}

const char* speed_text(uint8_t code) { return code == 0 ? "10M" : code == 1 ? "100M" : code == 2 ? "1000M" : "?"; }

}  // namespace

// Appends one section after another in a fixed order, each when `what` is empty or equals the
// section's word; a word that fits no section gives an empty string. Nothing in the hardware state
// is changed.
std::string hal_state_text(const HalState& hw, const std::string& what,
                           const std::function<std::string(uint32_t)>& name) {
  // `name` may be empty; interface indexes are then shown in hex.
  auto index_text = [&name](uint32_t i) { return name ? name(i) : hex_index(i); };
  std::string out;
  auto want = [&](const char* w) { return what.empty() || what == w; };
  auto line = [&](const std::string& s) { out += s + "\n"; };
  // One buffer serves all the sections, so each text is copied out before the next snprintf. A
  // longer line is cut at 255 characters, not written past the end.
  char t[256];
  if (want("ports"))
    for (const HalPort& p : hw.ports) {
      // The link as the hardware last reported it, the settings as applied.
      snprintf(t, sizeof t, "port %u np=%u ifIndex=%s %s link=%s speed=%s duplex=%s", p.number, p.np,
               p.ifIndex ? index_text(p.ifIndex).c_str() : "-", p.enabled ? "enabled" : "disabled",
               p.link ? "up" : "down", p.link ? speed_text(p.speed) : "-", p.link ? (p.duplex ? "full" : "half") : "-");
      std::string text = t;
      // A port that was never configured ends its settings here and goes straight to its counters.
      if (p.configured) {
        // The MAC printed is the one at offset 10 of the block; the router's MAC, which
        // hal_route_sent takes from offset 16, is not shown.
        const uint8_t* c = p.config.data();
        snprintf(t, sizeof t,
                 " config: autoNeg=%s speed=%s duplex=%s advSpeed=%u advDuplex=%u mode=%s jumbo=%s brouter=%u vlan=%u"
                 " mac=%s",
                 c[24] ? "on" : "off", speed_text(c[25]), c[8] ? "full" : "half", c[26], c[9],
                 c[28] ? "loopback" : "normal", c[23] ? "on" : "off", c[29], get32(c, 36), mac_text(c + 10).c_str());
        text += t;
      }
      // Frames and bytes, in and out.
      snprintf(t, sizeof t, " counters: in=%llu/%llu out=%llu/%llu dropped in=%llu out=%llu",
               static_cast<unsigned long long>(p.framesIn), static_cast<unsigned long long>(p.bytesIn),
               static_cast<unsigned long long>(p.framesOut), static_cast<unsigned long long>(p.bytesOut),
               static_cast<unsigned long long>(p.dropsIn), static_cast<unsigned long long>(p.dropsOut));
      text += t;
      line(text);
    }
  if (want("vlans"))
    for (const auto& [idx, v] : hw.vlans) {
      snprintf(t, sizeof t, "vlan %u ifIndex=%s vSwitch=%u vRouter=%u options=%u,%u members=%zu", v.vlanId,
               index_text(idx).c_str(), v.vSwitch, v.vRouter, v.option1, v.option2, v.members.size());
      line(t);
      for (const auto& [lower, m] : v.members) {
        // Forwarding is tested first, so a member with both flags set shows as forwarding; one
        // with neither shows as blocking.
        const char* state = m.forwarding ? "forwarding" : m.learning ? "learning" : "blocking";
        snprintf(t, sizeof t, "  member lower=%s%s ifIndex=%s %s %s in=%llu out=%llu discards=%llu tooLong=%llu",
                 index_text(lower).c_str(), lower_text(hw, lower).c_str(), index_text(m.memberIfIndex).c_str(),
                 m.flag ? "untagged" : "tagged", state, static_cast<unsigned long long>(m.framesIn),
                 static_cast<unsigned long long>(m.framesOut), static_cast<unsigned long long>(m.discards),
                 static_cast<unsigned long long>(m.tooLong));
        line(t);
      }
    }
  if (want("macs")) {
    // Both tables share one loop, and the table's address tells which word starts the line.
    for (const auto* table : {&hw.unicast, &hw.multicast})
      for (const auto& [e, value] : *table) {
        // Only a learned entry has a port to show; for the others the last two strings are empty.
        snprintf(t, sizeof t, "%s %s vlan=%u value=0x%04x%s%s", table == &hw.unicast ? "umac" : "mmac",
                 mac_text(e.mac.data()).c_str(), e.vlanId, value.value, value.learned ? " learned port=" : "",
                 value.learned ? index_text(value.port).c_str() : "");
        line(t);
      }
    // Bridges have no word of their own and come with the address tables.
    for (uint32_t b : hw.bridges) line("bridge ifIndex=" + index_text(b));
  }
  if (want("ip")) {
    for (const auto& [vRouter, r] : hw.realms) {
      snprintf(t, sizeof t, "realm vRouter=%u vSwitch=%u ifIndex=%s", vRouter, r.vSwitch, index_text(r.ifIndex).c_str());
      line(t);
    }
    // The key is the virtual router and the lower interface; the IP interface's own index is in
    // the value. Policy rules may name either of the two.
    for (const auto& [key, i] : hw.ipIfs) {
      snprintf(t, sizeof t, "ipif vRouter=%u lower=%s ifIndex=%s mode=%u mtu=%u", key.first,
               index_text(key.second).c_str(), index_text(i.ifIndex).c_str(), i.mode, i.mtu);
      line(t);
    }
  }
  if (want("routes"))
    for (const auto& [key, e] : hw.routes) {
      // The key holds the router, the prefix and its length. The entry follows as raw bytes, with
      // the next hop at byte 8 and the outgoing interface at byte 12.
      snprintf(t, sizeof t, "route vRouter=%u %s/%u entry=%s", std::get<0>(key), ip_text(std::get<1>(key)).c_str(),
               std::get<2>(key), hex(e.data(), e.size()).c_str());
      line(t);
    }
  if (want("arp"))
    for (const auto& [key, e] : hw.arps) {
      // The entry's address, the interface handle it was given with, and the next hop's MAC.
      snprintf(t, sizeof t, "arp vRouter=%u %s if=%s mac=%s", key.first, ip_text(get32(e.data(), 0)).c_str(),
               index_text(get32(e.data(), 4)).c_str(), mac_text(e.data() + 8).c_str());
      line(t);
    }
  if (want("vrids"))
    for (const auto& [key, forwarding] : hw.vrids) {
      // Whether the IP interface on that lower interface routes the VRID's virtual MAC.
      snprintf(t, sizeof t, "vrid vRouter=%u if=%s vrid=%u %s", std::get<0>(key), index_text(std::get<1>(key)).c_str(),
               std::get<2>(key), forwarding == 1 ? "forwarding" : "not forwarding");
      line(t);
    }
  if (want("lags"))
    for (const auto& [idx, g] : hw.lags) {
      // The count is of all members, whatever their link; the lines below it tell which are up.
      snprintf(t, sizeof t, "lag ifIndex=%s %s members=%zu", index_text(idx).c_str(), g.enabled ? "enabled" : "disabled",
               g.members.size());
      line(t);
      for (const auto& [m, info] : g.members) {
        snprintf(t, sizeof t, "  member ifIndex=%s%s weight=%u%s", index_text(m).c_str(), lower_text(hw, m).c_str(),
                 info.weight, info.flood ? " flood" : "");
        line(t);
      }
    }
  if (want("policers"))
    for (const auto& [key, p] : hw.policers) {
      // The key is the interface and the policer's number on it; the parameters are printed as raw
      // bytes, not interpreted.
      snprintf(t, sizeof t, "policer %u ifIndex=%s parameters=%s", key.second, index_text(key.first).c_str(),
               hex(p.data(), p.size()).c_str());
      line(t);
    }
  if (want("rules")) {
    // The fields the rule's senders fill: the source and destination
    // ranges, the protocol range, the priority and the action.
    auto rule_text = [&](uint32_t handle, const HalRule& r) {
      // Reads a 32-bit field of the record at a byte offset, such as 0 and 4 for the two ends of
      // the source range.
      auto word = [rule = &r.rule](size_t at) { return ose::wire::get32(rule->data(), at); };
      snprintf(t, sizeof t,
               "rule %u vRouter=%u vSwitch=%u src=%s-%s dst=%s-%s proto=%u-%u priority=%u action=%u option=%u "
               "value=%u",
               handle, r.vRouter, r.vSwitch, ip_text(word(0)).c_str(), ip_text(word(4)).c_str(), ip_text(word(8)).c_str(),
               ip_text(word(12)).c_str(), r.rule[52], r.rule[53], ose::wire::get16(r.rule.data(), 28), word(32),
               r.option, r.value);
      // Returned as a string because the text was built in the shared buffer, which the next line
      // overwrites.
      return std::string(t);
    };
    // Rules of no interface as they were added; then each interface's
    // table in its order, with what the rule does and matches beyond its
    // protocol range, the hits and whether the rule is held back.
    for (const auto& [handle, r] : hw.rules)
      if (!r.in_if() && !r.out_if()) line(rule_text(handle, r));
    // A rule that names an inbound and an outbound interface is listed under both tables, each
    // time with the same hit count.
    for (auto [ifIndex, inbound] : hw.policy_tables()) {
      // A table of an IP interface's own index goes by the interface it stands on.
      uint32_t shown = ifIndex;
      // Without a matching IP interface the index is shown as it is. Rules on a lower interface
      // and on its IP interface come out as two tables under the same heading, while
      // hal_policy_apply merges the two in add order.
      for (const auto& [key, ipIf] : hw.ipIfs)
        if (ipIf.ifIndex == ifIndex) shown = key.second;
      line("table " + index_text(shown) + (inbound ? " inbound" : " outbound"));
      for (uint32_t handle : hw.policy_table(ifIndex, inbound)) {
        const HalRule& r = hw.rules.at(handle);
        std::string l = "  " + rule_text(handle, r) + " " + detail::hal_policy_text(r.rule.data()) +
                        " hits=" + std::to_string(r.hits());
        // Download 0 means the rule is applied and acts. Any other value keeps it out of matching:
        // kHeld while its bracket is open, then the download's number until the outcome is
        // decided.
        if (r.download) l += r.download == HalRule::kHeld ? " held" : " applying";
        line(l);
      }
    }
  }
  if (want("downloads")) {
    // Routers whose bracket has started but not ended. They have no download number yet, as that
    // is given out at the end of the bracket.
    for (uint32_t vRouter : hw.downloading) {
      snprintf(t, sizeof t, "download open vRouter=%u", vRouter);
      line(t);
    }
    // Decided downloads stay listed with their outcome, next to those still applying.
    for (const auto& [id, d] : hw.downloads) {
      const char* state = d.state == HalDownload::State::Applying    ? "applying"
                          : d.state == HalDownload::State::Completed ? "completed"
                                                                     : "failed";
      snprintf(t, sizeof t, "download %u vRouter=%u %s polls=%u", id, d.vRouter, state, d.polls);
      line(t);
    }
  }
  if (want("mirrors")) out += hal_mirror_text(hw, index_text);
  if (want("wire"))
    for (const auto& [number, w] : hw.wires) {
      // The wires are keyed by port number, which starts at 1, and the ports are indexed from 0.
      const HalPort& p = hw.ports[number - 1];
      const HalWireSetting& s = w.setting;
      // A port without an interface index goes by its number, as in "port 3".
      snprintf(t, sizeof t, "wire %s loss=%u delay=%u jitter=%u reorder=%u seed=%u",
               p.ifIndex ? index_text(p.ifIndex).c_str() : ("port " + std::to_string(number)).c_str(), s.loss, s.delay,
               s.jitter, s.reorder, s.seed);
      std::string text = t;
      // The counters of the two directions, out first; the address compared below picks the label.
      for (const auto* c : {&w.out, &w.in}) {
        snprintf(t, sizeof t, " %s: dropped=%llu delayed=%llu reordered=%llu", c == &w.out ? "out" : "in",
                 static_cast<unsigned long long>(c->dropped), static_cast<unsigned long long>(c->delayed),
                 static_cast<unsigned long long>(c->reordered));
        text += t;
      }
      line(text);
    }
  return out;
}

}  // namespace peers
