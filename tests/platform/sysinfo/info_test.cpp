// System-information stand-in: the box's and the custom serial number and the physical memory
// from ".platform/system.json", and the refusal of broken files and bad arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <quelplatform/qlibc.h>
#include <quelplatform/sysinfo.h>

#include "node_root.h"

namespace {

// Drives the system-information calls against a JSON document that each test writes under the node
// root, then compares return values, output buffers and error codes. The serial calls return the
// length of the text or -1, while the memory call has no separate error result and gives 0 when
// the size can't be had. The later tests read temperature, component failures, redundant power and
// version from the same document. Tables of broken documents show which faults spoil every call
// and which spoil only the call that needs the member.
const char* const kSystem = "/.platform/system.json";

class SysinfoTest : public quelha_test::NodeRootTest {
  protected:
    void SetSystem(const std::string& text) { node().WriteFile(kSystem, text); }
};

TEST_F(SysinfoTest, SerialNumbersAndMemory) {
    SetSystem(R"({"model": "QN-1234", "serial": "20A0XYZ123", "custom_serial": "CUSTOM-7",
                  "version": "5.1", "hostname": "nas", "mem_size_kb": 8388608})");
    char buffer[32];
    // The result is the length without the terminator: "20A0XYZ123" gives 10.
    EXPECT_EQ(10, QLIBGetOriginalSerialNumber(buffer, sizeof(buffer)));
    EXPECT_STREQ("20A0XYZ123", buffer);
    EXPECT_EQ(8, QLIBGetOriginalCustomSerialNumber(buffer, sizeof(buffer)));
    EXPECT_STREQ("CUSTOM-7", buffer);
    EXPECT_EQ(8388608u, QLIBSystemPhysMemSizeGet());
}

TEST_F(SysinfoTest, WithoutCustomSerial) {
    SetSystem(R"({"serial": "20A0XYZ123", "mem_size_kb": 4294967295})");
    // The old text shows that a result of 0 still writes an empty string into the buffer.
    char buffer[32] = "leftover";
    EXPECT_EQ(0, QLIBGetOriginalCustomSerialNumber(buffer, sizeof(buffer)));
    EXPECT_STREQ("", buffer);
    // An empty custom serial counts the same as an absent one: length 0, no error.
    SetSystem(R"({"serial": "20A0XYZ123", "custom_serial": ""})");
    strcpy(buffer, "leftover");
    EXPECT_EQ(0, QLIBGetOriginalCustomSerialNumber(buffer, sizeof(buffer)));
    EXPECT_STREQ("", buffer);
}

TEST_F(SysinfoTest, LargestMemory) {
    // 4294967295 is 2^32 - 1, the top of the unsigned 32-bit range, and must come back without
    // turning negative or being refused.
    SetSystem(R"({"mem_size_kb": 4294967295})");
    EXPECT_EQ(4294967295u, QLIBSystemPhysMemSizeGet());
}

TEST_F(SysinfoTest, WithoutFile) {
    char buffer[32] = "leftover";
    // A box always has a serial number: not knowing it is a failure; having no custom serial is
    // not.
    EXPECT_EQ(-1, QLIBGetOriginalSerialNumber(buffer, sizeof(buffer)));
    // The buffer is emptied on failure too, so a caller that ignores the -1 doesn't read stale
    // text.
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(0, QLIBGetOriginalCustomSerialNumber(buffer, sizeof(buffer)));
    EXPECT_EQ(0u, QLIBSystemPhysMemSizeGet());
}

TEST_F(SysinfoTest, SerialIsNeverCut) {
    SetSystem(R"({"serial": "0123456789012345678901234567890",
                  "custom_serial": "01234567890123456789012345678901"})");
    char buffer[32];
    // 31 characters fit into 32 bytes, 32 do not.
    EXPECT_EQ(31, QLIBGetOriginalSerialNumber(buffer, sizeof(buffer)));
    EXPECT_EQ(-1, QLIBGetOriginalCustomSerialNumber(buffer, sizeof(buffer)));
    // The 31 digits left by the call before are gone, and no shortened serial takes their place.
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    // The same 31-character serial that fitted above now fails, because the limit is the size the
    // caller passes.
    char small[4];
    EXPECT_EQ(-1, QLIBGetOriginalSerialNumber(small, sizeof(small)));
}

TEST_F(SysinfoTest, BadArguments) {
    // Both serials are present and valid, so each -1 below comes from the arguments alone.
    SetSystem(R"({"serial": "S1", "custom_serial": "C1"})");
    char buffer[32];
    EXPECT_EQ(-1, QLIBGetOriginalSerialNumber(nullptr, 32));
    EXPECT_EQ(-1, QLIBGetOriginalSerialNumber(buffer, 0));
    EXPECT_EQ(-1, QLIBGetOriginalCustomSerialNumber(nullptr, 32));
    EXPECT_EQ(-1, QLIBGetOriginalCustomSerialNumber(buffer, -1));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

TEST_F(SysinfoTest, BrokenValues) {
    // The serial and custom fields hold the expected return value, a length or -1; memory holds
    // the expected size, with 0 for failure.
    struct Case {
        const char* text;
        int serial;
        int custom;
        unsigned memory;
    };
    // A missing custom serial gives 0, but one of the wrong type, null included, gives -1. In the
    // last row the serial holds an escaped zero character: a C string would end after "S" and pass
    // for length 1, so the call must fail instead.
    const Case cases[] = {
        // Not a document, or not an object: every call fails.
        {R"({"serial": "S1")", -1, -1, 0},
        {R"(["S1"])", -1, -1, 0},
        {R"({"serial": "S1"} {})", -1, -1, 0},
        {R"({"serial": "S1", "serial": "S2"})", -1, -1, 0},
        {"", -1, -1, 0},
        // Members of the wrong type fail their own call only.
        {R"({"serial": 12, "custom_serial": "C", "mem_size_kb": 1})", -1, 1, 1},
        {R"({"serial": "S", "custom_serial": null, "mem_size_kb": 2})", 1, -1, 2},
        {R"({"serial": "S", "custom_serial": ["C"], "mem_size_kb": "1024"})", 1, -1, 0},
        {R"({"serial": "S", "mem_size_kb": -1})", 1, 0, 0},
        {R"({"serial": "S", "mem_size_kb": 0})", 1, 0, 0},
        {R"({"serial": "S", "mem_size_kb": 4294967296})", 1, 0, 0},
        {R"({"serial": "S", "mem_size_kb": true})", 1, 0, 0},
        {R"({"serial": "S\u0000T"})", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SetSystem(c.text);
        char buffer[32];
        EXPECT_EQ(c.serial, QLIBGetOriginalSerialNumber(buffer, sizeof(buffer))) << c.text;
        EXPECT_EQ(c.custom, QLIBGetOriginalCustomSerialNumber(buffer, sizeof(buffer))) << c.text;
        EXPECT_EQ(c.memory, QLIBSystemPhysMemSizeGet()) << c.text;
    }
}

TEST_F(SysinfoTest, OversizedFileIsBroken) {
    // The JSON is well formed and the serial is short; the padding of 71680 characters is the only
    // reason for the failure, which is reported as a file error.
    SetSystem(R"({"serial": "S1", "pad": ")" + std::string(70 * 1024, 'x') + "\"}");
    char buffer[32];
    EXPECT_EQ(-1, QLIBGetOriginalSerialNumber(buffer, sizeof(buffer)));
    EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
}

TEST_F(SysinfoTest, FolderInPlaceOfTheFile) {
    // A folder at the path is an error, unlike an absent file, for which the custom serial call
    // returns 0.
    node().MakeDir(kSystem);
    char buffer[32];
    EXPECT_EQ(-1, QLIBGetOriginalCustomSerialNumber(buffer, sizeof(buffer)));
    EXPECT_EQ(0u, QLIBSystemPhysMemSizeGet());
}

TEST_F(SysinfoTest, HardwareReadings) {
    SetSystem(R"({"serial": "S", "version": "5.1.0", "temperature": -3,
                  "component_fail": {"1": 1280, "4": 512, "6": 4294967295, "0": 0},
                  "redundant_power": true})");
    int degree = 99;
    // The reading comes back through the pointer and success through the result, so a temperature
    // below zero can't be mistaken for a failure.
    EXPECT_EQ(0, QUELHWSysTempDegree(&degree));
    EXPECT_EQ(-3, degree);
    QUEL_SYS_STATUS status;
    // Filled with ones so that the zero expected below for a component without a failure must have
    // been written by QUELSysStatusGet.
    memset(&status, 0xff, sizeof(status));
    EXPECT_EQ(0, QUELSysStatusGet(&status));
    unsigned int failed = 7;
    // The result tells whether the component failed, and the last argument receives its value from
    // the document: 1280 under key "1" comes back for the system fan.
    EXPECT_EQ(1, QUELIsComponentFail(&status, QUEL_COMPONENT_SYS_FAN, &failed));
    EXPECT_EQ(1280u, failed);
    EXPECT_EQ(1, QUELIsComponentFail(&status, QUEL_COMPONENT_POWER, &failed));
    EXPECT_EQ(512u, failed);
    EXPECT_EQ(1, QUELIsComponentFail(&status, QUEL_COMPONENT_CPU_FAN, &failed));
    EXPECT_EQ(4294967295u, failed);
    EXPECT_EQ(0, QUELIsComponentFail(&status, QUEL_COMPONENT_EBOX_FAN, &failed));
    EXPECT_EQ(0u, failed);
    // QUEL_COMPONENT_MAX is itself out of range, so valid components lie from 0 to one below it.
    EXPECT_EQ(-1, QUELIsComponentFail(&status, QUEL_COMPONENT_MAX, &failed));
    EXPECT_EQ(-1, QUELIsComponentFail(&status, -1, &failed));
    EXPECT_EQ(-1, QUELIsComponentFail(nullptr, 1, &failed));
    EXPECT_EQ(-1, QUELIsComponentFail(&status, 1, nullptr));
    EXPECT_EQ(1, QUELRedundantPowerSupport());
    // The key "ver" is answered from the member "version". The document has no model, so the
    // second call hands back the default.
    EXPECT_EQ("5.1.0", QUELConf::Info("ver", "none"));
    EXPECT_EQ("none", QUELConf::Info("model", "none"));
}

TEST_F(SysinfoTest, HardwareReadingsThatCannotBeHad) {
    struct Case {
        const char* system;
        int temperature;  // result of QUELHWSysTempDegree
        int status;       // result of QUELSysStatusGet
        int redundant;
        const char* version;
    };
    // No file, or an object without "component_fail", means no failures and status 0. A member
    // that isn't an object, a key such as "8", "10" or the empty string, or a value outside 0 to
    // 4294967295 makes the status call fail.
    const Case cases[] = {
        {nullptr, -1, 0, 0, "def"},
        {"{}", -1, 0, 0, "def"},
        {R"({"temperature": 40.5, "redundant_power": 1, "version": 5})", -1, 0, 0, "def"},
        {R"({"temperature": true, "component_fail": []})", -1, -1, 0, "def"},
        {R"({"component_fail": {"8": 1}})", -1, -1, 0, "def"},
        {R"({"component_fail": {"10": 1}})", -1, -1, 0, "def"},
        {R"({"component_fail": {"1": -1}})", -1, -1, 0, "def"},
        {R"({"component_fail": {"1": 4294967296}})", -1, -1, 0, "def"},
        {R"({"component_fail": {"": 1}})", -1, -1, 0, "def"},
        {"not json", -1, -1, 0, "def"},
    };
    for (const Case& c : cases) {
        // The null row stands for an absent file and needs a text of its own for the trace.
        SCOPED_TRACE(c.system != nullptr ? c.system : "no file");
        if (c.system != nullptr) {
            SetSystem(c.system);
        } else {
            node().Remove(kSystem);
        }
        int degree = 99;
        EXPECT_EQ(c.temperature, QUELHWSysTempDegree(&degree));
        // A failed reading leaves the caller's variable alone, unlike the status below, which is
        // cleared.
        EXPECT_EQ(99, degree);
        QUEL_SYS_STATUS status;
        memset(&status, 0xff, sizeof(status));
        EXPECT_EQ(c.status, QUELSysStatusGet(&status));
        // Holds for the failing rows as well: even when the call returns -1, no component keeps
        // the 0xff filling.
        for (unsigned int value : status.component) {
            EXPECT_EQ(0u, value);
        }
        EXPECT_EQ(c.redundant, QUELRedundantPowerSupport());
        EXPECT_EQ(c.version, QUELConf::Info("ver", "def"));
    }
    EXPECT_EQ(-1, QUELHWSysTempDegree(nullptr));
    EXPECT_EQ(-1, QUELSysStatusGet(nullptr));
}

}  // namespace
