/*
 * Checks how a reseller's record is read from the fixed-size block the executable carries, and how
 * the viral link's format is chosen and filled in. The block tests start from
 * test::UnbrandedBlock, write fields with the Put helpers, and call test::Seal last where a valid
 * check word is wanted. LoadBrandingFrom then gets the bytes, and its status and the BrandingBlock
 * it filled are compared with the expected values. Rows of LoadCase cover blocks that load;
 * separate tests cover changed, short and unsealed ones.
 */
#include "promo/branding.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "rs/config.h"
#include "test_blocks.h"

namespace rs {
namespace {

using test::Bytes;
using test::PutText;
using test::PutWord;

const std::string kClub = "http://club.test";

// One row of the table: how to fill the block, and the record that must come out of it. A row with
// seal false leaves the flag as UnbrandedBlock set it, so fromBlock is expected to be false there.
struct LoadCase {
  std::string name;
  std::function<void(Bytes&)> fill;  // changes a block as the build makes it
  bool seal;                         // brand it: clear the flag, write the check word
  bool fromBlock;
  int32_t resellerId;
  int32_t secondId;
  int32_t thirdId;
  std::string resellerName;
  std::string resellerLink;
  std::string resellerLinkNoScheme;
  std::string productTitle;
};

void PutTitle(Bytes& b, std::string_view t) {
  PutText(b, test::kTitleAt, test::kTitleSize, t);
}
void PutName(Bytes& b, std::string_view t) {
  PutText(b, test::kNameAt, test::kNameSize, t);
}
void PutLink(Bytes& b, std::string_view t) {
  PutText(b, test::kLinkAt, test::kLinkSize, t);
}
void PutLongTitle(Bytes& b, std::string_view t) {
  PutText(b, test::kLongTitleAt, test::kLongTitleSize, t);
}

// The casts keep the bit pattern, so a negative id survives the trip: -5 is stored as 0xFFFFFFFB
// and has to be read back as -5. A third id that is left out is still written, as 0.
void PutIds(Bytes& b, int32_t id, int32_t second, int32_t third = 0) {
  PutWord(b, test::kIdAt, static_cast<uint32_t>(id));
  PutWord(b, test::kSecondIdAt, static_cast<uint32_t>(second));
  PutWord(b, test::kThirdIdAt, static_cast<uint32_t>(third));
}

// A reseller who filled in everything but the title.
void Reseller(Bytes& b) {
  // The number in links is the id less 100000, so 100042 appears as r=42 in kAcmeLink.
  PutIds(b, 100042, 9);
  PutName(b, "Acme");
  PutLink(b, "http://acme.example/");
}

const std::string kAcmeLink = "http://club.test/url2/?r=42&u=http://acme.example/";

// gtest finds this overload through its argument's namespace and prints the row's name in place of
// the raw bytes of the struct.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

class LoadBrandingTable : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadBrandingTable, GivesTheRecord) {
  const LoadCase& c = GetParam();
  Bytes block = test::UnbrandedBlock();
  // Filling comes before sealing because the check word covers the values; a field written
  // afterwards would make the block Damaged.
  c.fill(block);
  if (c.seal) test::Seal(block);
  BrandingBlock b;
  b.productTitle = "left over";  // every field is written, none is kept from before
  ASSERT_EQ(LoadBrandingFrom(block.data(), block.size(), kClub, b), BrandingStatus::Ok);
  EXPECT_EQ(b.fromBlock, c.fromBlock);
  EXPECT_EQ(b.resellerId, c.resellerId);
  EXPECT_EQ(b.secondId, c.secondId);
  EXPECT_EQ(b.thirdId, c.thirdId);
  EXPECT_EQ(b.resellerName, c.resellerName);
  EXPECT_EQ(b.resellerLink, c.resellerLink);
  EXPECT_EQ(b.resellerLinkNoScheme, c.resellerLinkNoScheme);
  EXPECT_EQ(b.productTitle, c.productTitle);
}

const std::string kDefaultLink = "http://club.test/url2/?r=1&u=http://club.test/";
const std::string kGuild = "The Harbor Tools Guild";

// Each row gives, after its fill function, seal, fromBlock, the three ids, the name, the link, the
// link without its scheme and the title. The last lambda turns the row's name into the test's
// name, so names must be unique and hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Blocks, LoadBrandingTable,
    ::testing::Values(
        LoadCase{"UnbrandedIgnoresEveryField",
                 [](Bytes& b) {
                   // Reseller values are written, yet the flag still says unbranded, so the
                   // defaults must win over them.
                   Reseller(b);
                   PutTitle(b, "Junk Title");
                   PutWord(b, test::kCheckAt, 0xdeadbeef);  // and needs no check word
                 },
                 false, false, 100001, 475083, 0, kGuild, kDefaultLink, "club.test/", "Ridge Sentinel"},
        LoadCase{"BothIdsZeroTakeTheDefaults", [](Bytes& b) { PutIds(b, 0, 0, 3); }, true, true, 100001,
                 475083, 3, "", "", "", "Ridge Sentinel"},
        LoadCase{"ResellerIdZeroWithSecondId",
                 [](Bytes& b) {
                   // The defaults replace the ids only when both are 0, as in the row above. Here
                   // id 0 is kept, and 0 - 100000 gives r=-100000 in the link.
                   PutIds(b, 0, 7);
                   PutLink(b, "http://r.example/");
                 },
                 true, true, 0, 7, 0, "", "http://club.test/url2/?r=-100000&u=http://r.example/",
                 "r.example/", "Ridge Sentinel"},
        LoadCase{"SecondIdZeroWithResellerId", [](Bytes& b) { PutIds(b, 123456, 0, -5); }, true, true,
                 123456, 0, -5, "", "", "", "Ridge Sentinel"},
        LoadCase{"ResellerValuesWithPlaceholderLongTitle", Reseller, true, true, 100042, 9, 0, "Acme", kAcmeLink,
                 "acme.example/", "Ridge Sentinel"},
        LoadCase{"EmptyTitleTakesTheLongTitle",
                 [](Bytes& b) {
                   Reseller(b);
                   PutLongTitle(b, "Acme Long Watch");
                 },
                 true, true, 100042, 9, 0, "Acme", kAcmeLink, "acme.example/", "Acme Long Watch"},
        LoadCase{"TitleWinsOverTheLongTitle",
                 [](Bytes& b) {
                   Reseller(b);
                   PutTitle(b, "Acme Watch");
                   PutLongTitle(b, "Acme Long Watch");
                 },
                 true, true, 100042, 9, 0, "Acme", kAcmeLink, "acme.example/", "Acme Watch"},
        LoadCase{"LongTitleStartingWithTheDigitsIsUnset",
                 [](Bytes& b) {
                   Reseller(b);
                   // A long title beginning with 12345 counts as not set, even with more text
                   // after it, so the built-in title is used.
                   PutLongTitle(b, "12345 Sites");
                 },
                 true, true, 100042, 9, 0, "Acme", kAcmeLink, "acme.example/", "Ridge Sentinel"},
        LoadCase{"EmptyLinkMakesNoTrackingLink",
                 [](Bytes& b) {
                   Reseller(b);
                   // The second write replaces the link Reseller put in. With no link of the
                   // reseller's there is nothing to track, and both link forms stay empty rather
                   // than pointing to the club.
                   PutLink(b, "");
                 },
                 true, true, 100042, 9, 0, "Acme", "", "", "Ridge Sentinel"},
        LoadCase{"HttpsLinkKeepsItsScheme",
                 [](Bytes& b) {
                   Reseller(b);
                   PutLink(b, "https://acme.example/x");
                 },
                 true, true, 100042, 9, 0, "Acme", "http://club.test/url2/?r=42&u=https://acme.example/x",
                 "https://acme.example/x", "Ridge Sentinel"},
        LoadCase{"SchemeIsRemovedOnlyInLowerCase",
                 [](Bytes& b) {
                   Reseller(b);
                   PutLink(b, "HTTP://acme.example/");
                 },
                 true, true, 100042, 9, 0, "Acme", "http://club.test/url2/?r=42&u=HTTP://acme.example/",
                 "HTTP://acme.example/", "Ridge Sentinel"},
        LoadCase{"AmpersandAndSpacesAreNotEncoded",
                 [](Bytes& b) {
                   Reseller(b);
                   // The address is appended after u= exactly as stored, so its own & and space
                   // reach the link unencoded. Code that puts the link into a page has to escape
                   // it there.
                   PutLink(b, "http://acme.example/a b?x=1&y=2");
                 },
                 true, true, 100042, 9, 0, "Acme",
                 "http://club.test/url2/?r=42&u=http://acme.example/a b?x=1&y=2", "acme.example/a b?x=1&y=2",
                 "Ridge Sentinel"},
        LoadCase{"UnterminatedTitleStopsAtItsField",
                 [](Bytes& b) {
                   Reseller(b);
                   PutTitle(b, std::string(60, 'T'));
                 },
                 true, true, 100042, 9, 0, "Acme", kAcmeLink, "acme.example/", std::string(60, 'T')},
        LoadCase{"UnterminatedNameStopsAtItsField",
                 [](Bytes& b) {
                   Reseller(b);
                   PutName(b, std::string(100, 'N'));
                 },
                 true, true, 100042, 9, 0, std::string(100, 'N'), kAcmeLink, "acme.example/", "Ridge Sentinel"},
        LoadCase{"UnterminatedLinkStopsAtItsField",
                 [](Bytes& b) {
                   Reseller(b);
                   // The scheme's 7 characters and 789 more make 796, the full length of the link
                   // field. The check word follows directly, at byte 1056, so a read without a
                   // limit would run into it.
                   PutLink(b, "http://" + std::string(789, 'L'));
                 },
                 true, true, 100042, 9, 0, "Acme", "http://club.test/url2/?r=42&u=http://" + std::string(789, 'L'),
                 std::string(789, 'L'), "Ridge Sentinel"},
        // The last field ends the block: a read past it would leave the buffer.
        LoadCase{"UnterminatedLongTitleStopsAtTheBlockEnd",
                 [](Bytes& b) {
                   Reseller(b);
                   PutLongTitle(b, std::string(100, 'Z'));
                 },
                 true, true, 100042, 9, 0, "Acme", kAcmeLink, "acme.example/", std::string(100, 'Z')}),
    [](const auto& info) { return info.param.name; });

// -2147483648 - 100000 is -2147583648, which a 32-bit int can't hold, so the reseller number must
// be worked out in a wider type.
TEST(LoadBranding, ResellerIdAtTheBottomOfItsRangeFormatsWithoutOverflow) {
  Bytes block = test::UnbrandedBlock();
  PutIds(block, INT32_MIN, 1);
  PutLink(block, "http://r.example/");
  test::Seal(block);
  BrandingBlock b;
  ASSERT_EQ(LoadBrandingFrom(block.data(), block.size(), kClub, b), BrandingStatus::Ok);
  EXPECT_EQ(b.resellerLink, "http://club.test/url2/?r=-2147583648&u=http://r.example/");
}

// Which single changed byte of a branded block the check word catches.
TEST(LoadBranding, CheckWordCoversTheValuesNotTheMarkers) {
  struct Flip {
    size_t at;
    BrandingStatus expected;
  };
  const Flip flips[] = {
      {64, BrandingStatus::Damaged},    // reseller id
      {76, BrandingStatus::Damaged},    // reserved
      {100, BrandingStatus::Damaged},   // title
      {1055, BrandingStatus::Damaged},  // last byte of the link field
      {1056, BrandingStatus::Damaged},  // check word itself
      {1120, BrandingStatus::Damaged},  // long title
      {1219, BrandingStatus::Damaged},  // last byte of the block
      {0, BrandingStatus::Ok},          // marker
      {1060, BrandingStatus::Ok},       // second marker
  };
  Bytes sealed = test::UnbrandedBlock();
  Reseller(sealed);
  PutTitle(sealed, "Acme Watch");
  test::Seal(sealed);
  for (const Flip& flip : flips) {
    SCOPED_TRACE("byte " + std::to_string(flip.at));
    Bytes block = sealed;
    block[flip.at] ^= 0x20;
    BrandingBlock b;
    EXPECT_EQ(LoadBrandingFrom(block.data(), block.size(), kClub, b), flip.expected);
    if (flip.expected == BrandingStatus::Damaged) {
      // Nothing of a damaged block is taken; the caption still has a title.
      EXPECT_FALSE(b.fromBlock);
      EXPECT_EQ(b.productTitle, "Ridge Sentinel");
      EXPECT_EQ(b.resellerName, kGuild);
    } else {
      EXPECT_EQ(b.productTitle, "Acme Watch");
    }
  }
  // The unchanged block must load, or the Damaged results above would prove nothing.
  BrandingBlock b;
  EXPECT_EQ(LoadBrandingFrom(sealed.data(), sealed.size(), kClub, b), BrandingStatus::Ok);
}

TEST(LoadBranding, BrandedBlockWithoutCheckWordIsDamaged) {
  Bytes block = test::UnbrandedBlock();
  Reseller(block);
  // The flag is cleared by hand instead of through Seal, which would also write the check word.
  // From then on the block counts as branded and the check applies, unlike in the unbranded row of
  // the table.
  PutWord(block, test::kFlagAt, 0);
  BrandingBlock b;
  EXPECT_EQ(LoadBrandingFrom(block.data(), block.size(), kClub, b), BrandingStatus::Damaged);
}

TEST(LoadBranding, ShortBlockIsDamaged) {
  Bytes block = test::UnbrandedBlock();
  // One byte is missing from a block that is otherwise a good unbranded one. The length is
  // therefore checked even where no check word is needed, and the defaults are still filled in.
  block.resize(test::kBlockBytes - 1);
  BrandingBlock b;
  EXPECT_EQ(LoadBrandingFrom(block.data(), block.size(), kClub, b), BrandingStatus::Damaged);
  EXPECT_EQ(b.productTitle, "Ridge Sentinel");
}

// This executable carries the block as the build makes it.
TEST(LoadBranding, EmbeddedBlockOfAnUnbrandedBuildGivesTheDefaults) {
  BrandingBlock b;
  ASSERT_EQ(LoadBranding(b), BrandingStatus::Ok);
  EXPECT_FALSE(b.fromBlock);
  EXPECT_EQ(b.ResellerNumber(), 1);
  EXPECT_EQ(b.secondId, 475083);
  EXPECT_EQ(b.resellerName, kGuild);
  EXPECT_EQ(b.resellerLink, std::string(RS_CLUB_SITE) + "/url2/?r=1&u=" + RS_CLUB_SITE + "/");
  EXPECT_EQ(b.productTitle, "Ridge Sentinel");
  // Callers share one object: two calls return the same address, not a copy each.
  EXPECT_EQ(&TheBranding(), &TheBranding());
}

TEST(BrandingDamageMessage, NamesTheProductAndTheRemedy) {
  const std::string message = BrandingDamageMessage();
  EXPECT_NE(message.find("Ridge Sentinel"), std::string::npos);
  EXPECT_NE(message.find("damaged"), std::string::npos);
  EXPECT_NE(message.find("install"), std::string::npos);
}

TEST(ViralLink, EmbeddedFormatIsTheClubPage) {
  EXPECT_EQ(ViralLinkFormat(), std::string(RS_CLUB_SITE) + "/viral/%d.html");
  EXPECT_EQ(FormatViralLink(ViralLinkFormat(), 1), std::string(RS_CLUB_SITE) + "/viral/1.html");
}

// A slot's format is later filled with one number, so it must hold a single %d and no other
// percent sign. Even %%, harmless to printf, leads to the built-in format, as do %s, %n, a second
// %d and an empty slot.
TEST(ViralLink, SlotFormatIsTakenOnlyWithOneNumberConversion) {
  const std::string builtIn = "http://club.test/viral/%d.html";
  const struct {
    std::string slotText;
    std::string expected;
  } cases[] = {
      {"https://reseller.example/own/%d/ads.html", "https://reseller.example/own/%d/ads.html"},
      {"http://r.example/none.html", builtIn},
      {"http://r.example/%d/%d.html", builtIn},
      {"http://r.example/%s.html", builtIn},
      {"http://r.example/%d%n", builtIn},
      {"http://r.example/100%%/%d", builtIn},
      {"", builtIn},
      // Fills the room with no terminating zero: read up to the slot's end.
      {"http://r.example/%d/" + std::string(200 - 20, 'x'), "http://r.example/%d/" + std::string(180, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slotText);
    // ViralLinkFormatFrom gets a bare pointer, so the slot must have its full size. The last row's
    // 20 + 180 characters fill its 200 bytes with no zero left.
    const Bytes slot = test::ViralSlot(c.slotText);
    EXPECT_EQ(ViralLinkFormatFrom(slot.data(), builtIn), c.expected);
  }
}

TEST(ViralLink, NumberReplacesTheConversion) {
  EXPECT_EQ(FormatViralLink("http://r.example/viral/%d.html", 42), "http://r.example/viral/42.html");
  // A negative number keeps its sign; -100000 is what a reseller id of 0 gives.
  EXPECT_EQ(FormatViralLink("http://r.example/v?n=%d", -100000), "http://r.example/v?n=-100000");
}

}  // namespace
}  // namespace rs
