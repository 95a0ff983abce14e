// The credential blob against real peers: a throwaway realm with its own KDC
// on loopback, the Cyrus SASL server's GSSAPI mechanism and a GSS-API
// acceptor on the service keytab.
#include <gtest/gtest.h>

#include <sasl/sasl.h>
#include <tovi/sasl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/base64_decoder.h"
#include "support/run_process.h"
#include "unx/gss_owners.h"
#include "krb5_realm.h"
#include "packed_tokens.h"

namespace {

using tovi::GssBuffer;
using tovi::GssContext;
using tovi::GssName;

// One realm for the whole run of this binary.
struct RealmState {
    // Filled once by RealmEnvironment and read by the fixture: a realm to test against, a reason
    // to skip, or an error to report.
    std::unique_ptr<Krb5Realm> realm;
    std::string skipReason;
    std::string setupError;
};

RealmState &realmState()
{
    // A local static is built on first use, so it doesn't depend on the order in which
    // namespace-scope objects are initialised.
    static RealmState state;
    return state;
}

// Missing tools make the tests skip, while tools that are present but fail make them fail, so a
// broken setup can't pass for an unequipped machine.
class RealmEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        RealmState &s = realmState();
        std::string missing = Krb5Realm::missingTools();
        if (!missing.empty()) {
            s.skipReason = "Kerberos KDC tools not installed (" + missing + "): install krb5-kdc, krb5-admin-server "
                           "and krb5-user";
            return;
        }
        try {
            s.realm = std::make_unique<Krb5Realm>();
            // Done before any test runs, because the code under test and the acceptor run in this
            // process and find the ticket cache and keytab through its environment.
            s.realm->exportEnvironment();
        } catch (const std::exception &e) {
            s.setupError = e.what();
        }
    }
    // Drops the realm while GoogleTest is still running, so the KDC is stopped before static
    // destruction begins.
    void TearDown() override { realmState().realm.reset(); }
};

// Registered during static initialisation, before main runs the tests. GoogleTest takes ownership
// of the object, so it is not deleted here.
[[maybe_unused]] ::testing::Environment *const kRealmEnvironment =
    ::testing::AddGlobalTestEnvironment(new RealmEnvironment);

// Tests that use realm() derive from this fixture: the skip or fatal failure in SetUp keeps their
// bodies from running, so realm() doesn't dereference a null pointer.
class RealmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const RealmState &s = realmState();
        if (!s.skipReason.empty())
            GTEST_SKIP() << s.skipReason;
        ASSERT_NE(s.realm, nullptr) << "the throwaway realm could not be set up: " << s.setupError;
    }
    const Krb5Realm &realm() const { return *realmState().realm; }
};

// The returned texts are released with free, which the default deleter of unique_ptr would not do.
struct FreeText {
    void operator()(char *p) const { std::free(p); }
};
using Text = std::unique_ptr<char, FreeText>;

struct Creds {
    // Starts at a value other than the two statuses compared here, so a call that forgets to set
    // it is noticed.
    int status = -1;
    Text blob;
};

Creds getCreds(const char *service)
{
    Creds c;
    c.blob.reset(getSASLCreds(service, &c.status));
    return c;
}

// The three responses of the blob for the service principal.
std::vector<std::string> responsesFor(const std::string &service)
{
    // ASSERT macros can't be used in a function that returns a value, so failures are recorded
    // with ADD_FAILURE and an empty vector goes back. Callers therefore check for three tokens
    // before indexing.
    Creds c = getCreds(service.c_str());
    EXPECT_EQ(c.status, CREDS_STATUS_OK);
    if (c.blob == nullptr) {
        ADD_FAILURE() << "no blob for " << service;
        return {};
    }
    std::optional<std::string> packed = testing_base64::decode(c.blob.get());
    if (!packed) {
        ADD_FAILURE() << "the blob is not padded base64";
        return {};
    }
    std::optional<std::vector<std::string>> tokens = splitPackedTokens(*packed);
    if (!tokens) {
        ADD_FAILURE() << "the blob does not split by its five-digit lengths";
        return {};
    }
    return *tokens;
}

// Joins the texts of the GSS-API status and of the mechanism's own status, since the major code
// alone rarely says what went wrong in Kerberos.
std::string gssMessage(OM_uint32 major, OM_uint32 minor)
{
    std::string text;
    for (auto [code, type] : {std::pair{major, GSS_C_GSS_CODE}, std::pair{minor, GSS_C_MECH_CODE}}) {
        OM_uint32 context = 0;
        int rounds = 0;
        // One code can have several messages; gss_display_status keeps its place in context and
        // sets it to zero after the last. The limit of eight rounds ends the loop even if that
        // never happens.
        do {
            OM_uint32 ignored = 0;
            GssBuffer part;
            if (gss_display_status(&ignored, code, type, GSS_C_NO_OID, &context, part.out()) != GSS_S_COMPLETE)
                break;
            text.append(static_cast<const char *>(part.get().value), part.get().length).append("; ");
        } while (context != 0 && ++rounds < 8);
    }
    return text;
}

std::string bytes(const gss_buffer_desc &b)
{
    // An empty buffer may carry a null value, which must not reach the std::string constructor.
    return b.length == 0 ? std::string() : std::string(static_cast<const char *>(b.value), b.length);
}

// The descriptor borrows the string's memory, so the string must outlive it and stay unchanged
// while it is in use.
gss_buffer_desc bufferOf(std::string &s) { return {s.size(), s.empty() ? nullptr : s.data()}; }

TEST_F(RealmTest, BlobPacksThreeTokensWithTheMiddleOneEmpty)
{
    std::vector<std::string> tokens = responsesFor(realm().servicePrincipal());
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_FALSE(tokens[0].empty());
    EXPECT_TRUE(tokens[1].empty());
    EXPECT_FALSE(tokens[2].empty());
}

// Plays the service's side with plain GSS-API calls: the first token sets up the context, the
// third is unwrapped in that context, and the client name is then read from it in two ways.
TEST_F(RealmTest, AcceptorUnwrapsTheSecurityLayerReplyWithIntegrityOnly)
{
    std::vector<std::string> tokens = responsesFor(realm().servicePrincipal());
    ASSERT_EQ(tokens.size(), 3u);

    GssContext acceptor;
    GssName source;
    GssBuffer reply;
    OM_uint32 minor = 0;
    gss_buffer_desc initial = bufferOf(tokens[0]);
    // With no credential passed, the library uses the default one, found through the KRB5_KTNAME
    // that exportEnvironment set. Completion in this single call shows that the first token is
    // enough by itself.
    OM_uint32 major = gss_accept_sec_context(&minor, acceptor.handle(), GSS_C_NO_CREDENTIAL, &initial,
                                             GSS_C_NO_CHANNEL_BINDINGS, source.out(), nullptr, reply.out(), nullptr,
                                             nullptr, nullptr);
    ASSERT_EQ(major, GSS_S_COMPLETE) << gssMessage(major, minor);
    EXPECT_EQ(reply.get().length, 0u) << "no mutual authentication was asked for";

    GssBuffer cleartext;
    gss_buffer_desc wrapped = bufferOf(tokens[2]);
    // The -1 is neither true nor false, so the check below also fails if gss_unwrap leaves it
    // unset.
    int confState = -1;
    gss_qop_t qop = 0;
    major = gss_unwrap(&minor, acceptor.get(), &wrapped, cleartext.out(), &confState, &qop);
    ASSERT_EQ(major, GSS_S_COMPLETE) << gssMessage(major, minor);
    // The explicit length of 4 is needed because the text ends in NUL bytes; built from the bare
    // literal, the string would stop after two.
    EXPECT_EQ(bytes(cleartext.get()), std::string("\x01\x01\x00\x00", 4));
    EXPECT_EQ(confState, 0) << "the reply must be protected for integrity only";

    GssBuffer display;
    major = gss_display_name(&minor, source.get(), display.out(), nullptr);
    ASSERT_EQ(major, GSS_S_COMPLETE) << gssMessage(major, minor);
    EXPECT_EQ(bytes(display.get()), realm().clientPrincipal());

    // The helper's answer is held against the name GSS-API itself displays, so both must agree on
    // the full principal with its realm.
    Text srcName(getGSSAPISrcName(acceptor.handle()));
    ASSERT_NE(srcName, nullptr);
    EXPECT_EQ(std::string(srcName.get()), bytes(display.get()));

    // A context that was never set up must give null and not an empty name.
    gss_ctx_id_t none = GSS_C_NO_CONTEXT;
    EXPECT_EQ(Text(getGSSAPISrcName(&none)), nullptr);
}

// Callbacks travel as one function type and are called as their own.
using SaslProc = int (*)();

template <typename F>
SaslProc callback(F *f)
{
    // The step through void (*)() avoids GCC's warning about casts between unlike function types.
    // The library converts the pointer back to the callback's real signature before calling it.
    return reinterpret_cast<SaslProc>(reinterpret_cast<void (*)()>(f));
}

// The Cyrus SASL library for one test: initialised with callbacks that keep
// it away from any system configuration and load only the GSSAPI plugin, and
// shut down at the end.
class SaslServerLibrary {
public:
    // The callbacks receive this object as their context and hand out pointers into its strings,
    // so it must stay at one address while the library is in use; that is why copying is deleted.
    SaslServerLibrary(const std::string &configDir, const std::string &pluginDir)
        : configDir_(configDir), pluginDir_(pluginDir)
    {
        // Held in a member, not a local, because the library keeps using the array after
        // sasl_server_init returns.
        callbacks_ = {
            {SASL_CB_GETOPT, callback(&getOption), this},
            {SASL_CB_GETCONFPATH, callback(&getConfigPath), this},
            {SASL_CB_GETPATH, callback(&getPluginPath), this},
            {SASL_CB_LOG, callback(&log), this},
            {SASL_CB_LIST_END, nullptr, nullptr},
        };
        // Runs in the body, when every member is already built, so a callback made during
        // initialisation can append to log_.
        status_ = sasl_server_init(callbacks_.data(), "velkd-test");
    }
    ~SaslServerLibrary()
    {
        // Only a successful initialisation is undone.
        if (status_ == SASL_OK)
            sasl_server_done();
    }
    SaslServerLibrary(const SaslServerLibrary &) = delete;
    SaslServerLibrary &operator=(const SaslServerLibrary &) = delete;

    int status() const { return status_; }
    const std::string &logText() const { return log_; }

private:
    static int getOption(void *, const char *, const char *option, const char **result, unsigned *len)
    {
        // Just mech_list is answered, which limits the server to GSSAPI; other options are
        // reported as not available.
        if (std::strcmp(option, "mech_list") != 0)
            return SASL_FAIL;
        *result = "GSSAPI";
        // The library may pass a null len when it doesn't want the length.
        if (len != nullptr)
            *len = static_cast<unsigned>(std::strlen(*result));
        return SASL_OK;
    }
    static int getConfigPath(void *self, char **path)
    {
        *path = const_cast<char *>(static_cast<SaslServerLibrary *>(self)->configDir_.c_str());
        return SASL_OK;
    }
    static int getPluginPath(void *self, const char **path)
    {
        *path = static_cast<SaslServerLibrary *>(self)->pluginDir_.c_str();
        return SASL_OK;
    }
    static int log(void *self, int, const char *message)
    {
        // Messages are gathered rather than printed, and the test shows them only when an exchange
        // fails.
        static_cast<SaslServerLibrary *>(self)->log_.append(message).append("\n");
        return SASL_OK;
    }

    std::string configDir_;
    std::string pluginDir_;
    std::vector<sasl_callback_t> callbacks_;
    std::string log_;
    int status_ = SASL_FAIL;
};

// Declare it after the SaslServerLibrary in a test: locals are destroyed in reverse order, so the
// connection is disposed of before sasl_server_done runs.
struct SaslConnection {
    sasl_conn_t *conn = nullptr;
    ~SaslConnection()
    {
        if (conn != nullptr)
            sasl_dispose(&conn);
    }
};

// Runs the blob through a real SASL server, with the test standing in for the receiver that relays
// the responses. The link gives the library a directory holding one plugin, and the user name read
// at the end shows who was authenticated.
TEST_F(RealmTest, CyrusSaslServerAuthenticatesTheClient)
{
    std::vector<std::string> tokens = responsesFor(realm().servicePrincipal());
    ASSERT_EQ(tokens.size(), 3u);

    // Other plugins are not needed, and some keep blocks past their unloading.
    const std::string pluginDir = realm().dir() + "/sasl2";
    const std::string plugin = std::string(SASL2_PLUGIN_DIR) + "/libgssapiv2.so";
    // Checked first because a symlink can be made to a missing file; the test would then fail
    // later with a less helpful SASL error.
    ASSERT_EQ(access(plugin.c_str(), R_OK), 0) << plugin << " is missing: install libsasl2-modules-gssapi-mit";
    ASSERT_TRUE(std::filesystem::create_directory(pluginDir));
    std::filesystem::create_symlink(plugin, pluginDir + "/libgssapiv2.so");

    SaslServerLibrary library(realm().dir(), pluginDir);
    ASSERT_EQ(library.status(), SASL_OK) << sasl_errstring(library.status(), nullptr, nullptr);
    SaslConnection server;
    int rc = sasl_server_new(Krb5Realm::kServiceName, Krb5Realm::kServiceHost, nullptr, nullptr, nullptr, nullptr,
                             0, &server.conn);
    ASSERT_EQ(rc, SASL_OK) << sasl_errstring(rc, nullptr, nullptr);

    // Relayed as a receiver relays the blob: the initial response, the empty
    // reply only when the server asked for it with an empty challenge, then
    // the security-layer reply.
    const char *challenge = nullptr;
    unsigned challengeLength = 0;
    rc = sasl_server_start(server.conn, "GSSAPI", tokens[0].data(), static_cast<unsigned>(tokens[0].size()),
                           &challenge, &challengeLength);
    ASSERT_EQ(rc, SASL_CONTINUE) << sasl_errdetail(server.conn) << "\n" << library.logText();
    bool relayedEmptyReply = challengeLength == 0;
    if (relayedEmptyReply) {
        // The token is empty, so its length is given as 0, but data() still gives a non-null
        // pointer: the server gets an empty reply, not an absent one.
        rc = sasl_server_step(server.conn, tokens[1].data(), 0, &challenge, &challengeLength);
        ASSERT_EQ(rc, SASL_CONTINUE) << sasl_errdetail(server.conn) << "\n" << library.logText();
    }
    // This must end in SASL_OK and not SASL_CONTINUE, as the blob holds no further response to
    // send.
    rc = sasl_server_step(server.conn, tokens[2].data(), static_cast<unsigned>(tokens[2].size()), &challenge,
                          &challengeLength);
    ASSERT_EQ(rc, SASL_OK) << sasl_errdetail(server.conn) << "\n" << library.logText();

    const void *user = nullptr;
    ASSERT_EQ(sasl_getprop(server.conn, SASL_USERNAME, &user), SASL_OK);
    ASSERT_NE(user, nullptr);
    // The property belongs to the connection, so it is copied and not freed.
    std::string authenticated(static_cast<const char *>(user));
    // The server leaves off the realm when it is the default realm.
    EXPECT_EQ(authenticated, "client");
    RecordProperty("sasl_username", authenticated);
    RecordProperty("empty_reply_relayed", relayedEmptyReply ? "yes" : "no");
    std::cout << "SASL server authenticated \"" << authenticated << "\""
              << (relayedEmptyReply ? " after the empty reply" : ", empty reply skipped") << "\n";
}

// The ticket cache a failing call is given.
enum class Cache {
    Realm,    // the realm's, with a ticket
    Missing,  // FILE: a path where nothing is
    File,     // FILE: a file with the case's contents, which hold no cache
    Fifo,     // FILE: a FIFO, which nobody writes
    Unnamed,  // KRB5CCNAME set but empty
};

struct FailureCase {
    const char *name;
    const char *service;  // null: a null service
    Cache cache = Cache::Realm;
    std::string contents{};
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

// KRB5CCNAME for one scope.
class TicketCacheOverride {
public:
    explicit TicketCacheOverride(const std::optional<std::string> &ccache)
    {
        if (!ccache)
            return;
        // Copied into a string before setenv runs, since changing the variable may invalidate the
        // pointer that getenv returned.
        if (const char *old = std::getenv("KRB5CCNAME"))
            old_ = old;
        setenv("KRB5CCNAME", ccache->c_str(), 1);
    }
    ~TicketCacheOverride()
    {
        if (old_)
            setenv("KRB5CCNAME", old_->c_str(), 1);
    }
    TicketCacheOverride(const TicketCacheOverride &) = delete;
    TicketCacheOverride &operator=(const TicketCacheOverride &) = delete;

private:
    std::optional<std::string> old_;
};

// KRB5CCNAME for the case, its file made first.
std::optional<std::string> ticketCacheFor(const FailureCase &c, const std::string &dir)
{
    const std::string path = dir + "/" + c.name + ".ccache";
    switch (c.cache) {
    case Cache::Realm: return std::nullopt;
    case Cache::Unnamed: return "";
    case Cache::Missing: break;
    case Cache::File: {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << c.contents;
        break;
    }
    case Cache::Fifo:
        if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
            ADD_FAILURE() << "no FIFO at " << path;
        break;
    }
    return "FILE:" + path;
}

const char kValgrind[] = "/usr/bin/valgrind";

// A few calls in a process of their own, so that a crash or a call that
// never returns is the case's failure and not the run's, and under valgrind
// where there is one, which names memory the Kerberos library uses without
// setting it (a crash only where the stack happens to hold a bad pointer):
// "" when every call failed as it should, else what happened.
std::string failingCallInProcess(const char *service)
{
    std::vector<std::string> argv{SASL_CREDS_CALL};
    if (service != nullptr)
        argv.emplace_back(service);
    const bool checked = !VELK_TEST_SANITIZED && ::access(kValgrind, X_OK) == 0;
    if (checked)
        argv.insert(argv.begin(), {kValgrind, "-q", "--error-exitcode=99"});
    ProcessResult r = runProcess(argv, {.env = {}, .limit = std::chrono::seconds(60)});
    if (r.timedOut)
        return "the call did not return within a minute";
    if (r.signal != 0)
        return "killed by signal " + std::to_string(r.signal);
    if (r.exitStatus == 99)
        return "valgrind found an error:\n" + r.err;
    return r.exitStatus == 0 ? "" : "a status other than CREDS_STATUS_FAILED, or a blob";
}

// RealmTest brings the skip and setup checks, WithParamInterface the cases; TestWithParam would
// bring in a second Test base.
class CredsFailures : public RealmTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CredsFailures, FailWithStatusTwoAndNoBlob)
{
    const FailureCase &c = GetParam();
    TicketCacheOverride override(ticketCacheFor(c, realm().dir()));
    EXPECT_EQ(failingCallInProcess(c.service), "");
}

INSTANTIATE_TEST_SUITE_P(
    Creds, CredsFailures,
    ::testing::Values(
        FailureCase{"NullService", nullptr},
        FailureCase{"EmptyName", ""},
        FailureCase{"MalformedPrincipal", "velk/velk.test@VELK.TEST@OTHER"},
        FailureCase{"UnknownService", "nobody/velk.test@VELK.TEST"},
        FailureCase{"NoTicketCache", "velk/velk.test@VELK.TEST", Cache::Missing},
        // A file that is there but holds no ticket cache: empty (as a
        // KRB5CCNAME=FILE:$(mktemp) before kinit leaves it), text, or a
        // header cut short.
        FailureCase{"EmptyTicketCacheFile", "velk/velk.test@VELK.TEST", Cache::File},
        FailureCase{"TextAsTicketCache", "velk/velk.test@VELK.TEST", Cache::File, "not a ticket cache\n"},
        FailureCase{"TruncatedTicketCache", "velk/velk.test@VELK.TEST", Cache::File, std::string("\x05\x04\x00", 3)},
        FailureCase{"FifoAsTicketCache", "velk/velk.test@VELK.TEST", Cache::Fifo},
        FailureCase{"EmptyTicketCacheName", "velk/velk.test@VELK.TEST", Cache::Unnamed}),
    [](const auto &info) { return info.param.name; });

}  // namespace
