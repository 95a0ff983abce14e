// What the facility layer decides before it asks systemd anything: which
// instance names and flags it knows, and what an unbound handle can read.
#include <gtest/gtest.h>

#include <memory>

#include "libscf.h"

namespace {

// The one name in these cases that decodes, and only with SCF_DECODE_FMRI_EXACT. The control cases
// pair it with unknown flags, so that only the flags can be at fault.
const char *const kInstance = "svc:/network/velkd/udp:default";

struct HandleDelete {
    void operator()(scf_handle_t *h) const { scf_handle_destroy(h); }
};
struct InstanceDelete {
    void operator()(scf_instance_t *i) const { scf_instance_destroy(i); }
};
struct PgDelete {
    void operator()(scf_propertygroup_t *pg) const { scf_pg_destroy(pg); }
};

struct DecodeCase {
    const char *name;
    const char *fmri;
    int flags;
    int expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.name; }

class DecodeFmri : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFmri, KnowsOnlyTheDaemonsInstance)
{
    const DecodeCase &c = GetParam();
    std::unique_ptr<scf_handle_t, HandleDelete> handle(scf_handle_create(SCF_VERSION));
    ASSERT_NE(handle, nullptr);
    // Declared after the handle, so destroyed before it: the instance does not outlive the handle
    // it was made from.
    std::unique_ptr<scf_instance_t, InstanceDelete> instance(scf_instance_create(handle.get()));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(scf_instance_handle(instance.get()), handle.get());
    // Only an instance is asked for, so the other output arguments are null.
    EXPECT_EQ(scf_handle_decode_fmri(handle.get(), c.fmri, nullptr, nullptr, instance.get(), nullptr, nullptr, c.flags),
              c.expected);
}

// The refused rows change one thing about the accepted one: the flag, the instance name, a missing
// ":default" or one trailing blank; then come empty and null text. A comparison by prefix or after
// trimming would fail here.
INSTANTIATE_TEST_SUITE_P(
    Names, DecodeFmri,
    ::testing::Values(DecodeCase{"DaemonInstance", kInstance, SCF_DECODE_FMRI_EXACT, 0},
                      DecodeCase{"WithoutExact", kInstance, 0, -1},
                      DecodeCase{"OtherInstance", "svc:/network/velkd/udp:other", SCF_DECODE_FMRI_EXACT, -1},
                      DecodeCase{"ServiceOnly", "svc:/network/velkd/udp", SCF_DECODE_FMRI_EXACT, -1},
                      DecodeCase{"TrailingBlank", "svc:/network/velkd/udp:default ", SCF_DECODE_FMRI_EXACT, -1},
                      DecodeCase{"Empty", "", SCF_DECODE_FMRI_EXACT, -1},
                      DecodeCase{"Null", nullptr, SCF_DECODE_FMRI_EXACT, -1}),
    [](const auto &info) { return info.param.name; });

TEST(ScfHandle, OnlyTheKnownVersionIsCreated)
{
    EXPECT_EQ(scf_handle_create(SCF_VERSION + 1), nullptr);
    EXPECT_EQ(scf_instance_create(nullptr), nullptr);
    EXPECT_EQ(scf_pg_create(nullptr), nullptr);
    // Passes by returning at all: destroying a null handle has to do no harm.
    scf_handle_destroy(nullptr);
}

TEST(ScfHandle, AnUnboundHandleReadsNoGroup)
{
    std::unique_ptr<scf_handle_t, HandleDelete> handle(scf_handle_create(SCF_VERSION));
    std::unique_ptr<scf_instance_t, InstanceDelete> instance(scf_instance_create(handle.get()));
    std::unique_ptr<scf_propertygroup_t, PgDelete> pg(scf_pg_create(handle.get()));
    // Decoding works without a binding and has to succeed here, or the -1 below could come from an
    // instance that was never filled in.
    ASSERT_EQ(scf_handle_decode_fmri(handle.get(), kInstance, nullptr, nullptr, instance.get(), nullptr, nullptr,
                                     SCF_DECODE_FMRI_EXACT),
              0);
    EXPECT_EQ(scf_instance_get_pg(instance.get(), "general", pg.get()), -1);
    EXPECT_EQ(scf_error(), SCF_ERROR_NOT_BOUND);
    // 7 is neither 0 nor 1, so a boolean written in spite of the failure would show.
    uint8_t flag = 7;
    EXPECT_EQ(scf_value_get_boolean(nullptr, &flag), -1);
    EXPECT_EQ(flag, 7);
}

struct ControlCase {
    const char *name;
    const char *fmri;
    int flags;
};

void PrintTo(const ControlCase &c, std::ostream *os) { *os << c.name; }

class RefusedControl : public ::testing::TestWithParam<ControlCase> {};

// Refused before any connection is tried: these never reach a service
// manager, and say why.
TEST_P(RefusedControl, EveryCallRefuses)
{
    const ControlCase &c = GetParam();
    EXPECT_EQ(smf_enable_instance(c.fmri, c.flags), -1);
    EXPECT_EQ(scf_error(), SCF_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(smf_disable_instance(c.fmri, c.flags), -1);
    EXPECT_EQ(scf_error(), SCF_ERROR_INVALID_ARGUMENT);
    if (c.flags == 0) {
        EXPECT_EQ(smf_get_state(c.fmri), nullptr);
        EXPECT_EQ(scf_error(), SCF_ERROR_INVALID_ARGUMENT);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, RefusedControl,
                         ::testing::Values(ControlCase{"OtherInstance", "svc:/system/other:default", 0},
                                           ControlCase{"NullInstance", nullptr, 0},
                                           ControlCase{"UnknownFlag", kInstance, 0x4},
                                           ControlCase{"TemporaryAndUnknown", kInstance, SMF_TEMPORARY | 0x1}),
                         [](const auto &info) { return info.param.name; });

}  // namespace
