// Test support: Corosync 3's form of the library's corosync.conf, for nodes that run the real
// cluster engine in namespaces of their own (real_engine.h).
//
// The library writes the platform's Corosync configuration: multicast rings (one "interface"
// block per ring with this node's "bindnetaddr", a multicast group, port and ttl), "secauth",
// "rrp_mode", "threads", a syslog logging block and an "amf" block. Debian's Corosync 3 runs in
// place of the platform's Corosync here, and it refuses or ignores that form: its default
// transport, knet, does not start without a nodelist, udp refuses crypto and a second ring, and
// "rrp_mode", "threads", "compatibility" and "amf" mean nothing to it. ConvertToCorosync3 turns
// the library's own file into the form Corosync 3 runs:
//   - each ring becomes a knet link: "linknumber" from "ringnumber", the ring's "mcastport" as the
//     link's UDP port, "knet_transport: udp"; "transport: knet";
//   - each ring's "bindnetaddr" (this node's address on it) becomes that node's "ring<N>_addr" in a
//     nodelist of the two nodes given (name, nodeid, one address per ring): the file must name the
//     ring addresses of one of them, so the two nodes' files convert to the same text;
//   - "secauth: on" becomes "crypto_cipher: aes256" and "crypto_hash: sha256", the library's
//     authkey being knet's key at the default path kCorosync3KeyPath (Corosync3KeyUsable tells
//     whether knet takes it);
//   - "rrp_mode" becomes "link_mode: passive" when there are two or more rings (one link down moves
//     the traffic to the other without a membership change);
//   - "quorum { provider: corosync_votequorum two_node: 1 }" for the pair;
//   - the totem timings ("token", "consensus", "join", "token_retransmits_before_loss_const") and
//     "version" are carried over, so are the logging switches; the node logs to its own file
//     kCorosync3LogFile ("to_logfile: yes", "to_syslog: no": a node in namespaces has no syslog of
//     its own, and the host's would take its lines).
// Every other key of the library's file is dropped with its reason. A key, section or value the
// converter has no rule for fails the conversion, so that a new key of the library's writer is
// decided on before it is run.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

namespace quelha_test {

// One node of the pair as Corosync 3's nodelist names it.
struct Corosync3Node {
    // The node's name in the cluster (letters, digits, '.', '-', '_'; at most kCorosync3MaxName).
    std::string name;
    // 1 to 2^31 - 1.
    unsigned nodeid = 0;
    // The node's IPv4 address on each ring, ring 0 first.
    std::vector<std::string> ringAddresses;
};

// The two nodes of the pair.
struct Corosync3Nodes {
    std::vector<Corosync3Node> nodes;
};

// Where a node on the real engine keeps the key (Corosync's default) and writes its log.
constexpr const char* kCorosync3KeyPath = "/etc/corosync/authkey";
constexpr const char* kCorosync3LogFile = "/var/log/corosync/corosync.log";

// Bounds of the library's text: its size, one line's length, the nesting of its sections and the
// number of its lines that hold a key, a section's start or its end.
constexpr size_t kCorosync3MaxText = 64 << 10;
constexpr size_t kCorosync3MaxLine = 1024;
constexpr size_t kCorosync3MaxDepth = 4;
constexpr size_t kCorosync3MaxEntries = 512;
// Knet's links: at most 8.
constexpr size_t kCorosync3MaxLinks = 8;
constexpr size_t kCorosync3MaxName = 64;

// The library's corosync.conf (libraryConf) in Corosync 3's form for the two nodes. Each key of
// the library's file that is not carried over is appended to *dropped (when not null) as
// "<path>: <value>: <reason>", the path naming the sections ("totem.rrp_mode",
// "totem.interface[1].mcastaddr": the second interface block). On failure (a text that is not a
// configuration, beyond the bounds above, a key without a rule, a value of the wrong kind, rings
// that do not match the nodes) the result is empty and *dropped holds one line, the reason. Never
// throws; reads nothing but its arguments.
std::string ConvertToCorosync3(const std::string& libraryConf, const Corosync3Nodes& nodes,
                               std::vector<std::string>* dropped);

// Whether knet takes the key (Corosync reads at least 1024 bits and at most 4096 bytes of the key
// file: a shorter key is refused, a longer one silently cut). False with the reason in *why.
constexpr size_t kCorosync3KeyMin = 128;
constexpr size_t kCorosync3KeyMax = 4096;
bool Corosync3KeyUsable(const std::string& key, std::string* why);

}  // namespace quelha_test
