// The profile table of a realm master: each profile row becomes a record in
// the fixed layout the probes read, filled from the fields a request carries.
#include <cstring>
#include <string>

#include "ombrel/schema/shc_tables.h"

namespace {

using R = HealthCheckConfigRecord;
using T = ServerHealthCheckTypeBaseTable;

// SHCtype values the record fill tells apart.
enum : uint32_t {
  kFtp = 6, kList = 7, kRadius = 10, kPop3 = 15, kSmtp = 16, kImap4 = 17, kEchoTcp = 18, kEchoUdp = 19, kLdap3 = 20
};
constexpr size_t kNameMax = 64;
// The product's older name, which NAS identifiers stored before table version 2 carry.
constexpr const char kOldProductName[] = "Quentaval";
constexpr const char kNasRename[] = "Ostravel";
constexpr size_t kNasIdMax = 32;
// Table messages (1-based).
enum : uint8_t { kMsgProbeTypeFixed = 4, kMsgNameTooBig = 15, kMsgNoneReserved = 20, kMsgTooMany = 21,
                 kMsgConfirmActiveDelete = 22 };

// Backslash escapes as an operator types them: \r, \n, \t and the like stand
// for one character; any other escaped character for itself.
std::string unescape(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 1 == in.size()) {
      out += in[i];
      continue;
    }
    char c = in[++i];
    switch (c) {
      case '0': out += '\0'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      default: out += c;
    }
  }
  return out;
}

// The row's name, empty when the key carries none.
std::string keyName(const smf_NamedIndex_t& name) { return name.named() ? name.name() : ""; }

}  // namespace

unsigned shc_agentHandle(em_Lib* agent) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(agent)); }

ServerHealthCheckConfig::ServerHealthCheckConfig(em_Lib* agent)
    : ServerHealthCheckTypeBaseTable(shc_agentHandle(agent)) {}
ServerHealthCheckConfig::~ServerHealthCheckConfig() = default;

bool ServerHealthCheckConfig::NameLess::operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }

void ServerHealthCheckConfig::AddHealthCheckListEntry(const HealthCheckConfigRecord& record) {
  profiles_.push_back(record);
  profiles_.back().setAction(R::kCreate);
  byName_.emplace(profiles_.back().name(), &profiles_.back());
}

const HealthCheckConfigRecord* ServerHealthCheckConfig::SearchForProfile(const HealthCheckConfigRecord* after,
                                                                         const char* name) const {
  if (!name) return nullptr;
  if (!after) {
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
  }
  bool started = false;
  for (const R& r : profiles_) {
    if (!started) {
      started = &r == after;
      continue;
    }
    if (!strcmp(r.name(), name)) return &r;
  }
  return nullptr;
}

const HealthCheckConfigRecord* ServerHealthCheckConfig::FindParentProfile(const HealthCheckConfigRecord* after,
                                                                          const char* name) const {
  if (!name || !*name) return nullptr;
  bool started = after == nullptr;
  for (const R& r : profiles_) {
    if (!started) {
      started = &r == after;
      continue;
    }
    if (r.type() != kList) continue;
    // The members as one blank-separated text.
    std::string members = r.text(R::kSpecific), word;
    for (size_t i = 0; i <= members.size(); ++i) {
      if (i == members.size() || members[i] == ' ') {
        if (word == name) return &r;
        word.clear();
      } else {
        word += members[i];
      }
    }
  }
  return nullptr;
}

HealthCheckConfigRecord* ServerHealthCheckConfig::find(const char* name) {
  return const_cast<R*>(SearchForProfile(nullptr, name));
}

bool ServerHealthCheckConfig::profileActive(const char* name) const {
  if (!inUse_ || !name) return false;
  if (inUse_(name)) return true;
  for (const R* parent = FindParentProfile(nullptr, name); parent; parent = FindParentProfile(parent, name))
    if (inUse_(parent->name())) return true;
  return false;
}

smf_err ServerHealthCheckConfig::refuse(unsigned field, uint8_t message) {
  setError(field);
  if (message) setMessage(message);
  return SMF_ERROR;
}

// The checks every stored profile needs: a name that fits and is not the
// built-in one, and a type given once, at the create.
smf_err ServerHealthCheckConfig::check(const HealthCheckConfigRecord* stored) {
  std::string name = keyName(this->name);
  if (name.empty() || name.size() > kNameMax) return refuse(f_name, kMsgNameTooBig);
  if (name == "none") return refuse(f_name, kMsgNoneReserved);
  if (!stored && !isPresent(f_type)) return refuse(f_type, 0);
  if (stored && isPresent(f_type) && static_cast<uint32_t>(type) != stored->type())
    return refuse(f_type, kMsgProbeTypeFixed);
  return SMF_OK;
}

void ServerHealthCheckConfig::CopyTableData(HealthCheckConfigRecord& r) {
  auto has = [this](unsigned f) { return isPresent(f); };
  auto word = [&](unsigned f, size_t at, uint32_t v) {
    if (has(f)) r.setWord(at, v);
  };
  auto text = [&](unsigned f, size_t at, size_t width, const std::string& v) {
    if (has(f)) r.setText(at, width, v.c_str());
  };
  // 1-2: the name and the common part.
  r.setText(R::kName, R::kNameSize, keyName(name).c_str());
  word(f_type, R::kType, static_cast<uint32_t>(type));
  word(f_interval, R::kInterval, interval);
  word(f_retries, R::kRetries, retries);
  word(f_failureThreshold, R::kFailureThreshold, failureThreshold);
  word(f_timeout, R::kTimeout, timeout);
  word(f_count, R::kCount, static_cast<uint32_t>(count));
  // 3: pass-through (the record holds 1 for enabled, 0 otherwise).
  word(f_passThruMode, R::kPassThruMode, passThruMode == 1 ? 1 : 0);
  word(f_dstAddress, R::kDstAddress, dstAddress);
  word(f_dstPort, R::kDstPort, dstPort);
  word(f_permDownEventInterval, R::kPermDownEventInterval, permDownEventInterval);
  // 4-5: the modes and texts that share the request and response slots.
  word(f_HTTPMode, 360, static_cast<uint32_t>(HTTPMode));
  word(f_DNSMode, 360, static_cast<uint32_t>(DNSMode));
  word(f_RAWMode, 360, static_cast<uint32_t>(RAWMode));
  word(f_RADIUSMode, 588, static_cast<uint32_t>(RADIUSMode));
  word(f_RTSPMode, 100, static_cast<uint32_t>(RTSPMode));
  text(f_requestString, 100, 129, unescape(requestString));
  text(f_responseString, 229, 129, unescape(responseString));
  text(f_dnsReqString, 100, 129, dnsReqString);
  text(f_dnsRspString, 229, 129, dnsRspString);
  text(f_rawReqString, 100, 129, rawReqString);
  text(f_rawRspString, 229, 129, rawRspString);
  text(f_radiusReqAttrs, 100, 129, radiusReqAttrs);
  const uint32_t kind = r.type();
  // 6: RADIUS credentials.
  if (kind == kRadius) {
    text(f_userName, 358, 65, userName);
    text(f_userPassword, 423, 65, userPassword);
  }
  text(f_secret, 488, 65, secret);
  text(f_nasId, 553, 33, nasId);
  // 7: RTSP.
  text(f_rtspReqString, 169, 129, unescape(rtspReqString));
  text(f_rtspUrlName, 104, 65, rtspUrlName);
  // 8: a LIST's members as one blank-separated text.
  if (has(f_profileList)) {
    std::string members;
    for (const smf_NamedIndex_t& m : profileList)
      if (m.named()) members += (members.empty() ? "" : " ") + std::string(m.name());
    r.setText(100, 129, members.c_str());
  }
  // 9: passive probing.
  word(f_passiveSuccessiveCount, R::kPassiveSuccessiveCount, passiveSuccessiveCount);
  word(f_passiveActivityThreshold, R::kPassiveActivityThreshold, passiveActivityThreshold);
  word(f_passiveMinPollCycles, R::kPassiveMinPollCycles, passiveMinPollCycles);
  word(f_passiveUpdateTolerance, R::kPassiveUpdateTolerance, passiveUpdateTolerance);
  word(f_passiveInterProcessTimeout, R::kPassiveInterProcessTimeout, passiveInterProcessTimeout);
  // 10: scripts.
  text(f_scriptFile, 358, 65, scriptFile);
  text(f_scriptCommands, 100, 129, scriptCommands);
  text(f_scriptArg1, 440, 33, scriptArg1);
  text(f_scriptArg2, 473, 33, scriptArg2);
  text(f_scriptArg3, 506, 33, scriptArg3);
  text(f_scriptArg4, 539, 33, scriptArg4);
  // 11: FTP.
  word(f_FTPMode, 100, static_cast<uint32_t>(FTPMode));
  word(f_FTPTerminationMode, 104, static_cast<uint32_t>(FTPTerminationMode));
  if (kind == kFtp) {
    text(f_userName, 108, 65, userName);
    text(f_userPassword, 173, 65, userPassword);
  }
  // 12: POP3.
  if (kind == kPop3) {
    word(f_POP3Mode, 100, static_cast<uint32_t>(POP3Mode));
    word(f_POP3TerminationMode, 104, static_cast<uint32_t>(POP3TerminationMode));
    text(f_userName, 108, 65, userName);
    text(f_userPassword, 173, 65, userPassword);
    word(f_messageId, 240, messageId);
  }
  // 13: SMTP; the domain is what follows the first "@" of the sender.
  word(f_SMTPMode, 100, static_cast<uint32_t>(SMTPMode));
  word(f_SMTPTerminationMode, 104, static_cast<uint32_t>(SMTPTerminationMode));
  if (kind == kSmtp) {
    if (has(f_srcName)) {
      r.setText(141, 33, srcName.c_str());
      size_t at = srcName.find('@');
      r.setText(108, 33, at == std::string::npos ? "" : srcName.substr(at + 1).c_str());
    }
    text(f_dstName, 174, 33, dstName);
    text(f_msgSubject, 207, 33, msgSubject);
    text(f_msgBody, 240, 65, msgBody);
  }
  // 14: echo.
  if (kind == kEchoTcp) {
    word(f_echoTcpMode, 100, static_cast<uint32_t>(echoTcpMode));
    word(f_echoStringSize, 108, echoStringSize);
  } else if (kind == kEchoUdp) {
    word(f_echoUdpMode, 104, static_cast<uint32_t>(echoUdpMode));
    word(f_echoStringSize, 108, echoStringSize);
  }
  // 15: IMAP4.
  if (kind == kImap4) {
    word(f_IMAP4Mode, 100, static_cast<uint32_t>(IMAP4Mode));
    word(f_IMAP4TerminationMode, 104, static_cast<uint32_t>(IMAP4TerminationMode));
    text(f_userName, 108, 65, userName);
    text(f_userPassword, 173, 65, userPassword);
    text(f_mboxName, 238, 33, mboxName);
    word(f_messageId, 272, messageId);
  }
  // 16: LDAPv3.
  if (kind == kLdap3) {
    word(f_LDAP3Mode, 100, static_cast<uint32_t>(LDAP3Mode));
    word(f_LDAP3TerminationMode, 104, static_cast<uint32_t>(LDAP3TerminationMode));
    word(f_searchScope, 108, static_cast<uint32_t>(searchScope));
    word(f_searchAttributeMode, 112, static_cast<uint32_t>(searchAttributeMode));
    text(f_userPassword, 116, 65, userPassword);
    text(f_userDistinguishedName, 181, 128, userDistinguishedName);
    text(f_searchDistinguishedName, 309, 128, searchDistinguishedName);
    text(f_filterName, 437, 33, filterName);
    word(f_searchSizeLimit, 476, searchSizeLimit);
    word(f_searchMinEntryCount, 472, searchMinEntryCount);
  }
}

smf_err ServerHealthCheckConfig::create_imp() {
  if (smf_err e = check(nullptr); e != SMF_OK) return e;
  // One record a name: the probes find a profile by it.
  if (find(keyName(name).c_str())) return SMF_ROW_EXISTS;
  if (count_CurrentProfiles() > kMaxProfiles) {
    setMessage(kMsgTooMany);
    return SMF_NO_MEMORY;
  }
  profiles_.emplace_back();
  CopyTableData(profiles_.back());
  profiles_.back().setAction(R::kCreate);
  changed_ = &profiles_.back();
  byName_.emplace(changed_->name(), changed_);
  return SMF_OK;
}

smf_err ServerHealthCheckConfig::modify_imp() {
  R* stored = find(keyName(name).c_str());
  if (!stored) return SMF_NO_SUCH_ROW;
  if (smf_err e = check(stored); e != SMF_OK) return e;
  CopyTableData(*stored);
  stored->setAction(R::kModify);
  changed_ = stored;
  return SMF_OK;
}

smf_err ServerHealthCheckConfig::remove_imp() {
  std::string key = keyName(name);
  if (profileActive(key.c_str()) && !confirm(kMsgConfirmActiveDelete)) return SMF_QUESTION;
  for (auto it = profiles_.begin(); it != profiles_.end(); ++it) {
    if (key != it->name() || it->type() == R::kTypeNone) continue;
    // The deletion notice: the row's fields, action 3; the record goes.
    deleted_ = R();
    CopyTableData(deleted_);
    deleted_.setWord(R::kType, it->type());
    deleted_.setAction(R::kDelete);
    changed_ = &deleted_;
    byName_.erase(it->name());
    profiles_.erase(it);
    break;
  }
  return SMF_OK;
}

smf_err ServerHealthCheckConfig::upgrade_imp() {
  if (cdb_table_version() >= 2 || !isPresent(f_type) || static_cast<uint32_t>(type) != kRadius || !isPresent(f_nasId))
    return SMF_OK;
  // Only the first occurrence is renamed; the result keeps the field's 32 characters.
  size_t at = nasId.find(kOldProductName);
  if (at == std::string::npos) return SMF_OK;
  std::string renamed = nasId.substr(0, at) + kNasRename + nasId.substr(at + sizeof kOldProductName - 1);
  if (renamed.size() > kNasIdMax) renamed.resize(kNasIdMax);
  nasId = renamed;
  setPresent(f_nasId);
  return SMF_OK;
}
