// Base64 of the platform core library.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <quelplatform/qlibc.h>

namespace {

// Checks the encoder and decoder against known texts, a full-size field and malformed input.
// Encode wraps the encoder for the vectors: the buffer starts full of 'x', so strlen matches the
// returned length only if the call wrote its own terminator there. A negative result becomes
// "<failed>", which no vector expects. The decoding tests fill their output with '#' in the same
// way, to show which bytes a call touched.
std::string Encode(const std::string& bytes, int size = 1024) {
    std::string buffer(static_cast<size_t>(size), 'x');
    const int n = QLIBCBase64SzEncodeFull(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<int>(bytes.size()), &buffer[0], size);
    if (n < 0) {
        return "<failed>";
    }
    EXPECT_EQ(static_cast<size_t>(n), strlen(buffer.c_str()));
    return buffer.substr(0, static_cast<size_t>(n));
}

TEST(Base64Test, EncodesTheRfcVectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(v.second, Encode(v.first));
        unsigned char out[16];
        memset(out, '#', sizeof(out));
        // The result is the number of bytes decoded, so the empty text gives 0, which is a
        // success; failure is -1.
        EXPECT_EQ(static_cast<ssize_t>(v.first.size()),
                  QLIBCBase64Decode(v.second.c_str(), out, sizeof(out)))
            << v.second;
        EXPECT_EQ(v.first, std::string(reinterpret_cast<char*>(out), v.first.size()));
    }
}

TEST(Base64Test, AWholeDescriptionFieldRoundTripsInTheBuffersOfTheSpaceFile) {
    unsigned char field[512];
    memset(field, 0, sizeof(field));
    strcpy(reinterpret_cast<char*>(field), "My volume \xc3\xa9 = \"data\"\n");
    char text[768];
    // 512 bytes are 170 groups of three and 2 bytes over, so 171 groups of four characters: 684,
    // or 685 with the terminator.
    ASSERT_EQ(684, QLIBCBase64SzEncodeFull(field, sizeof(field), text, sizeof(text)));
    unsigned char back[512];
    ASSERT_EQ(512, QLIBCBase64Decode(text, back, sizeof(back)));
    EXPECT_EQ(0, memcmp(field, back, sizeof(field)));
    // One byte short of the whole text and its terminator: refused, never cut.
    EXPECT_EQ(-1, QLIBCBase64SzEncodeFull(field, sizeof(field), text, 684));
    // The refused call also emptied the buffer, which still held the 684 characters of the
    // successful one.
    EXPECT_STREQ("", text);
    // The text holds the six bytes of "foobar", one more than the room given.
    EXPECT_EQ(-1, QLIBCBase64Decode("Zm9vYmFy", back, 5));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
}

TEST(Base64Test, BitsLeftOverBeforeThePaddingAreDropped) {
    // A canonical encoder leaves them zero; another encoder's text still decodes to its bytes.
    const std::pair<const char*, std::string> texts[] = {
        {"QR==", "A"}, {"QUJ=", "AB"}, {"Zh==", "f"}, {"Zm9=", "fo"}, {"Zm9vYh==", "foob"}};
    for (const auto& t : texts) {
        unsigned char out[16];
        memset(out, '#', sizeof(out));
        // "QR==" carries 010000 and 010001: the first eight bits are 0x41, "A", and the last four,
        // 0001, are dropped.
        ASSERT_EQ(static_cast<ssize_t>(t.second.size()),
                  QLIBCBase64Decode(t.first, out, sizeof(out)))
            << t.first;
        EXPECT_EQ(t.second, std::string(reinterpret_cast<char*>(out), t.second.size()));
        // The byte after the result is untouched: the decoder adds no terminator, so callers must
        // go by the returned length.
        EXPECT_EQ('#', out[t.second.size()]) << t.first;
    }
}

TEST(Base64Test, DecodingRefusesWhatIsNoCompleteText) {
    for (const char* bad : {"Zm9", "Zm9v\n", "Zm 9v", "Z===", "Zg==Zg==", "Zm9v*A==", "=Zm9"}) {
        unsigned char out[16];
        memset(out, '#', sizeof(out));
        EXPECT_EQ(-1, QLIBCBase64Decode(bad, out, sizeof(out))) << bad;
        EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
        // "Zm9v*A==" and "Zg==Zg==" begin with a valid group, so an untouched first byte shows
        // that nothing is written before the whole text is accepted.
        EXPECT_EQ('#', out[0]) << bad;
    }
    unsigned char out[4];
    EXPECT_EQ(-1, QLIBCBase64Decode(nullptr, out, sizeof(out)));
    EXPECT_EQ(-1, QLIBCBase64SzEncodeFull(nullptr, 3, reinterpret_cast<char*>(out), 4));
}

}  // namespace
