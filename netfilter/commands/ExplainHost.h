#pragma once

#include <string>
#include <string_view>

namespace varnel {

class NetworkBlocklist;
class ScamGuardian;

// One line of compact JSON that says how the filter judges `host`: its
// normalised form, registrable domain, the phishing answer with the rule that
// gave it, and, when a blocklist is given, whether the blocklist lists it.
std::string explainHost(std::string_view host, const ScamGuardian& guardian, NetworkBlocklist* blocklist);

}  // namespace varnel
