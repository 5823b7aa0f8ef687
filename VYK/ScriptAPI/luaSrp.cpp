// The script table srp.
#include "VYK/ScriptAPI/luaSrp.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "QAR/crDebug.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Net/srpGroups.h"
#include "VYK/Net/srpNumber.h"
#include "VYK/Net/srpRandom.h"
#include "VYK/Net/srpSession.h"
#include "VYK/Net/srpSha1.h"

namespace VYK {

namespace {

constexpr const char* kSessionType = "srp.session";
constexpr size_t kMaxRandomKeyBytes = 1024;

// The host's group: read from its file at most once per process, on the first call that needs it;
// a failure stands for the rest of the run.
struct HostGroup {
    std::string fileName = kSrpGroupFileName;
    bool tried = false;
    bool available = false;
    std::string modulus = {};
    std::string generator = {};
};
HostGroup g_hostGroup;

// A host group a client would accept: a built-in group, byte for byte, of at least the client's
// size. Any other (a number that is no prime, g = 1, too small or absurdly large) would make every
// login fail with a wrong proof, or an account without a verifier.
bool ClientAcceptsGroup(const SrpGroupEntry& entry) {
    return SrpNumber(AsSrpView(entry.modulus)).BitLength() >= kSrpClientModulusBits &&
           SrpCheckBuiltinGroup(AsSrpView(entry.modulus), AsSrpView(entry.generator));
}

bool LoadHostGroup() {
    if (!g_hostGroup.tried) {
        g_hostGroup.tried = true;
        std::unique_ptr<SrpGroupFile> file = SrpGroupFile::Open(g_hostGroup.fileName.c_str());
        SrpGroupEntry entry;
        while (file && file->Next(entry)) {
            if (!ClientAcceptsGroup(entry)) {
                QAR_LOG_ERROR(QAR::Cat::Debug, "srp: group %d of %s skipped: not a built-in group of %d bits or more",
                              entry.index, g_hostGroup.fileName.c_str(), int(kSrpClientModulusBits));
                continue;
            }
            g_hostGroup.modulus = std::move(entry.modulus);
            g_hostGroup.generator = std::move(entry.generator);
            g_hostGroup.available = true;
            break;
        }
    }
    return g_hostGroup.available;
}

// A session as scripts hold it: a full userdata with the session's metatable; released sessions
// keep their userdata with a null pointer.
struct SessionBox {
    SrpSession* session;
};

// The live session at index, or nullptr for a released session or any other value.
SrpSession* ToSession(lua_State* L, int index) {
    void* data = lua_touserdata(L, index);
    if (!data || !lua_getmetatable(L, index)) return nullptr;
    luaL_getmetatable(L, kSessionType);
    const bool ours = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return ours ? static_cast<SessionBox*>(data)->session : nullptr;
}

// A byte-string argument: a string, or a number as its decimal text.
bool ToBytes(lua_State* L, int index, std::string_view& out) {
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
    size_t length = 0;
    const char* data = lua_tolstring(L, index, &length);
    out = std::string_view(data, length);
    return true;
}

// A text argument (names, passwords): the bytes before the first zero byte.
bool ToText(lua_State* L, int index, std::string_view& out) {
    if (!ToBytes(L, index, out)) return false;
    out = out.substr(0, out.find('\0'));
    return true;
}

void PushBytes(lua_State* L, SrpView bytes) {
    lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void PushHex(lua_State* L, SrpView bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    lua_pushlstring(L, text.data(), text.size());
}

int NewSession(lua_State* L, SrpRole role) {
    // The pool is seeded by the first session of the process; a failure shows when a key is drawn.
    static_cast<void>(SrpSeedRandom());
    std::unique_ptr<SrpSession> session = SrpSession::Create(role);
    if (!session) return 0;
    SessionBox* box = static_cast<SessionBox*>(lua_newuserdata(L, sizeof(SessionBox)));
    box->session = session.release();
    luaL_getmetatable(L, kSessionType);
    lua_setmetatable(L, -2);
    return 1;
}

int InitClient(lua_State* L) { return NewSession(L, SrpRole::Client); }
int InitServer(lua_State* L) { return NewSession(L, SrpRole::Server); }

// done_client, done_server and the collector: a released session is released once.
int Done(lua_State* L) {
    if (!ToSession(L, 1)) return 0;
    SessionBox* box = static_cast<SessionBox*>(lua_touserdata(L, 1));
    delete box->session;
    box->session = nullptr;
    return 0;
}

int SetUsername(lua_State* L) {
    SrpSession* session = ToSession(L, 1);
    std::string_view name;
    if (session && ToText(L, 2, name)) static_cast<void>(session->SetUser(name));  // a late name fails the proof
    return 0;
}

int SetParams(lua_State* L) {
    SrpSession* session = ToSession(L, 1);
    std::string_view modulus, generator, salt;
    if (!session || !ToBytes(L, 2, modulus) || !ToBytes(L, 3, generator) || !ToBytes(L, 4, salt)) return 0;
    // A refused group shows later: the session makes no key and no proof.
    static_cast<void>(session->SetGroup(AsSrpView(modulus), AsSrpView(generator), AsSrpView(salt)));
    return 0;
}

int SetPassword(lua_State* L) {
    SrpSession* session = ToSession(L, 1);
    std::string_view password;
    // Called out of order, the session refuses it and makes no key later.
    if (session && ToText(L, 2, password)) static_cast<void>(session->SetPassword(password));
    return 0;
}

int SetAccountData(lua_State* L) {
    SrpSession* session = ToSession(L, 1);
    std::string_view user, verifier, salt;
    const bool ok = session && LoadHostGroup() && ToText(L, 2, user) && ToBytes(L, 3, verifier) &&
                    ToBytes(L, 4, salt) && session->SetUser(user) &&
                    session->SetGroup(AsSrpView(g_hostGroup.modulus), AsSrpView(g_hostGroup.generator),
                                      AsSrpView(salt)) &&
                    session->SetVerifier(AsSrpView(verifier));
    lua_pushboolean(L, ok);
    return 1;
}

int GenerateAccountData(lua_State* L) {
    std::string_view user, password;
    if (!LoadHostGroup() || !ToText(L, 2, user) || !ToText(L, 3, password)) return 0;
    SrpBytes verifier, salt;
    if (!SrpMakeAccount(user, password, AsSrpView(g_hostGroup.modulus), AsSrpView(g_hostGroup.generator), verifier,
                        salt))
        return 0;
    PushBytes(L, verifier.View());
    PushBytes(L, salt.View());
    return 2;
}

int GenerateKeys(lua_State* L) {
    SrpSession* session = ToSession(L, 1);
    SrpBytes key;
    if (!session || !session->MakePublicKey(key)) return 0;
    PushBytes(L, key.View());
    return 1;
}

int GetSessionKey(lua_State* L) {
    SrpSession* session = ToSession(L, 1);
    if (!session) return 0;
    std::string_view peer;
    SrpBytes key;
    // A refused or missing key leaves the key empty.
    if (ToBytes(L, 2, peer)) static_cast<void>(session->MakeSessionKey(key, AsSrpView(peer)));
    PushBytes(L, key.View());
    return 1;
}

int GetKeyVerifier(lua_State* L) {
    SrpSession* session = ToSession(L, 1);
    if (!session) return 0;
    SrpBytes proof;
    // Out of order, or a host that accepted no proof: the empty string.
    static_cast<void>(session->MakeProof(proof));
    PushBytes(L, proof.View());
    return 1;
}

int VerifyKey(lua_State* L) {
    SrpSession* session = ToSession(L, 1);
    if (!session) return 0;
    std::string_view proof;
    lua_pushboolean(L, ToBytes(L, 2, proof) && session->CheckProof(AsSrpView(proof)));
    return 1;
}

int GetParams(lua_State* L) {
    SrpSession* session = ToSession(L, 1);
    SrpBytes modulus, generator;
    if (!session || !session->GetGroup(modulus, generator)) return 0;
    PushBytes(L, modulus.View());
    PushBytes(L, generator.View());
    return 2;
}

int RandomKey(lua_State* L) {
    // bits + 4 as an unsigned 32-bit number: negative counts ask for the most.
    const uint32_t bits = static_cast<uint32_t>(lua_tointeger(L, 1));
    const size_t count = std::min<size_t>(kMaxRandomKeyBytes, (bits + 4u) >> 3);
    uint8_t bytes[kMaxRandomKeyBytes];
    if (!SrpRandomBytes(bytes, count)) return 0;
    PushHex(L, {bytes, count});
    SrpWipe(bytes, count);
    return 1;
}

SrpDigest HashArgument(lua_State* L) {
    std::string_view data;
    if (!ToBytes(L, 1, data)) data = {};
    return SrpSha1::Of(AsSrpView(data));
}

int Hash(lua_State* L) {
    PushHex(L, HashArgument(L));
    return 1;
}

int HashBin(lua_State* L) {
    PushBytes(L, HashArgument(L));
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"init_client", InitClient},
    {"init_server", InitServer},
    {"done_client", Done},
    {"done_server", Done},
    {"generate_account_data", GenerateAccountData},
    {"set_account_data", SetAccountData},
    {"set_username", SetUsername},
    {"set_password", SetPassword},
    {"set_params", SetParams},
    {"get_params", GetParams},
    {"generate_keys", GenerateKeys},
    {"get_session_key", GetSessionKey},
    {"get_key_verifier", GetKeyVerifier},
    {"verify_key", VerifyKey},
    {"random_key", RandomKey},
    {"hash", Hash},
    {"hash_bin", HashBin},
    {nullptr, nullptr},
};

}  // namespace

int luaopen_srp(lua_State* L) {
    // Sessions a script drops are released by the collector.
    luaL_newmetatable(L, kSessionType);
    lua_pushcclosure(L, Done, 0);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    luaL_register(L, "srp", kFunctions);
    // One function releases both kinds of session, and scripts may compare them.
    lua_getfield(L, -1, "done_client");
    lua_setfield(L, -2, "done_server");
    return 1;
}

void ResetSrpHostGroup(const char* fileName) { g_hostGroup = HostGroup{fileName}; }

}  // namespace VYK
