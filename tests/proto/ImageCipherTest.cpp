// The image cipher's bytes are the protocol's: server, client and benchmark
// share this code, so a round trip alone would not notice a change in them.
// The expected bytes were made by the OpenSSL command line
// (enc -aes-256-cbc -md sha1 -nosalt -nopad), independently of this code.
#include "ImageCipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using ImageCipher::EBeginResult;
using ImageCipher::EDirection;
using ImageCipher::FCipher;

std::vector<uint8_t> FromHex(const std::string& Hex)
{
    std::vector<uint8_t> Bytes;
    for (size_t I = 0; I + 1 < Hex.size(); I += 2)
    {
        Bytes.push_back(static_cast<uint8_t>(std::stoi(Hex.substr(I, 2), nullptr, 16)));
    }
    return Bytes;
}

// Bytes 0, 1, 2, ... Count - 1.
std::vector<uint8_t> Counting(size_t Count)
{
    std::vector<uint8_t> Bytes(Count);
    for (size_t I = 0; I < Count; ++I) Bytes[I] = static_cast<uint8_t>(I);
    return Bytes;
}

std::vector<uint8_t> Crypt(EDirection Direction, const std::string& Passphrase, const std::vector<uint8_t>& In)
{
    FCipher Cipher;
    std::vector<uint8_t> Out(In.size());
    EXPECT_EQ(Cipher.Begin(Direction, Passphrase), EBeginResult::Ready);
    EXPECT_TRUE(Cipher.Update(In.data(), static_cast<int64_t>(In.size()), Out.data()));
    EXPECT_TRUE(Cipher.Finish());
    return Out;
}

TEST(ImageCipher, BytesMatchTheKeyDerivationAndCipherOfTheProtocol)
{
    struct FCase
    {
        std::string Passphrase;
        std::string CipherHex;
    };
    const FCase Cases[] = {
        {ImageCipher::DefaultPassphrase, "3090261d616d98297cf06c85e41925cefa04c8eff87718c02058537ea8a4aad0"},
        {"Orchid Tunnel 7", "3fa38155f17cf62a5be88ae787aecc9f8f8da99487574cca1767d213492214b9"},
    };
    const std::vector<uint8_t> Plain = Counting(32);
    for (const FCase& Case : Cases)
    {
        SCOPED_TRACE(Case.Passphrase);
        const std::vector<uint8_t> Expected = FromHex(Case.CipherHex);
        EXPECT_EQ(Crypt(EDirection::Encrypt, Case.Passphrase, Plain), Expected);
        EXPECT_EQ(Crypt(EDirection::Decrypt, Case.Passphrase, Expected), Plain);
    }
}

TEST(ImageCipher, AStreamFedInPiecesChainsAsOneAndABegunCipherStartsAfresh)
{
    // The server encrypts an answer a band at a time: the pieces must chain
    // as the whole does.
    const std::vector<uint8_t> Plain = Counting(96);
    const std::vector<uint8_t> Whole = Crypt(EDirection::Encrypt, "pieces", Plain);
    FCipher Cipher;
    for (int Round = 0; Round < 2; ++Round)
    {
        SCOPED_TRACE(Round);
        std::vector<uint8_t> Pieces(Plain.size());
        ASSERT_EQ(Cipher.Begin(EDirection::Encrypt, "pieces"), EBeginResult::Ready);
        EXPECT_TRUE(Cipher.Update(Plain.data(), 16, Pieces.data()));
        EXPECT_TRUE(Cipher.Update(Plain.data() + 16, 0, Pieces.data() + 16));
        EXPECT_TRUE(Cipher.Update(Plain.data() + 16, 80, Pieces.data() + 16));
        EXPECT_TRUE(Cipher.Finish());
        EXPECT_EQ(Pieces, Whole);
    }
}

TEST(ImageCipher, APartialBlockIsRefusedRatherThanKeptBack)
{
    for (const EDirection Direction : {EDirection::Encrypt, EDirection::Decrypt})
    {
        FCipher Cipher;
        const std::vector<uint8_t> In = Counting(40);
        std::vector<uint8_t> Out(In.size() + ImageCipher::BlockSize);
        ASSERT_EQ(Cipher.Begin(Direction, ImageCipher::DefaultPassphrase), EBeginResult::Ready);
        EXPECT_FALSE(Cipher.Update(In.data(), static_cast<int64_t>(In.size()), Out.data()));
    }
}

} // namespace
