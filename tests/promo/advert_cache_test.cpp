#include "promo/advert_cache.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/registry_store.h"
#include "temp_folder.h"

namespace rs {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t size, uint8_t seed = 0) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + i / 256);
  return bytes;
}

AdvertState FullState() {
  AdvertState state;
  state.title = "Big Sale";
  state.text = "<B>Half price</B>";
  state.link = "http://shop.example/x";
  state.imageUrl = "http://shop.example/x.jpg";
  state.line(5) = "five";
  state.line(6) = "six";
  state.line(9) = "nine";
  state.hasAdvertImage = true;
  state.advertImage = Pattern(4500);
  return state;
}

class AdvertCache : public ::testing::Test {
 protected:
  test::TempFolder folder;
  RegistryStore store{folder / "registry.db"};

  Bytes Raw(const std::string& name, ValueKind kind) {
    return store.ReadValue(kAdvertCacheKey, name, kind).value_or(Bytes{0xEE});
  }
};

TEST_F(AdvertCache, NamesFollowThePrefixAndChunkFormat) {
  EXPECT_EQ(AdvertCachePrefix(1), "M1-");
  EXPECT_EQ(AdvertCachePrefix(54321), "M54321-");
  EXPECT_EQ(AdvertImageChunkName(1, 0), "M1-IMG00");
  EXPECT_EQ(AdvertImageChunkName(1, 12), "M1-IMG12");
  EXPECT_EQ(AdvertImageChunkName(7, 3), "M7-IMG03");
}

TEST_F(AdvertCache, SavedValuesAreTheStoredFormatByteForByte) {
  SaveAdvertCache(store, 1, FullState(), 1'700'000'123);
  const auto text = [](const std::string& s) {
    Bytes bytes(s.begin(), s.end());
    bytes.push_back(0);
    return bytes;
  };
  const auto dword = [](uint32_t v) {
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 24)};
  };
  EXPECT_EQ(Raw("Force", ValueKind::Dword), dword(0));
  EXPECT_EQ(Raw("M1-V1", ValueKind::Dword), dword(1'700'000'123));
  EXPECT_EQ(Raw("M1-V2", ValueKind::Text), text("Big Sale"));
  EXPECT_EQ(Raw("M1-V3", ValueKind::Text), text("<B>Half price</B>"));
  EXPECT_EQ(Raw("M1-V4", ValueKind::Text), text("http://shop.example/x"));
  EXPECT_EQ(Raw("M1-V5", ValueKind::Text), text("http://shop.example/x.jpg"));
  EXPECT_EQ(Raw("M1-V6", ValueKind::Dword), dword(1));
  EXPECT_EQ(Raw("M1-V7", ValueKind::Text), text("five"));
  EXPECT_EQ(Raw("SWUPD", ValueKind::Text), text("nine"));
  EXPECT_EQ(Raw("M1-IMGSZ", ValueKind::Dword), dword(4500));
  // 4500 bytes: two chunks of 2000 and the rest.
  const Bytes image = Pattern(4500);
  EXPECT_EQ(Raw("M1-IMG00", ValueKind::Binary), Bytes(image.begin(), image.begin() + 2000));
  EXPECT_EQ(Raw("M1-IMG01", ValueKind::Binary), Bytes(image.begin() + 2000, image.begin() + 4000));
  EXPECT_EQ(Raw("M1-IMG02", ValueKind::Binary), Bytes(image.begin() + 4000, image.end()));
  EXPECT_FALSE(store.ReadValue(kAdvertCacheKey, "M1-IMG03", ValueKind::Binary));
  // Lines 6 to 8 are not cached, and nothing is written without the prefix but the shared two.
  EXPECT_FALSE(store.ReadValue(kAdvertCacheKey, "V2", ValueKind::Text));
  EXPECT_FALSE(store.ReadValue(kAdvertCacheKey, "M1-Force", ValueKind::Dword));
  EXPECT_FALSE(store.ReadValue(kAdvertCacheKey, "M1-SWUPD", ValueKind::Text));
}

TEST_F(AdvertCache, ReadsBackWhatWasSaved) {
  const AdvertState saved = FullState();
  SaveAdvertCache(store, 1, saved, 1'700'000'123);
  AdvertState loaded;
  loaded.line(6) = "stale";
  const AdvertCacheStamp stamp = LoadAdvertCache(store, 1, loaded);
  EXPECT_EQ(stamp.force, 0u);
  EXPECT_EQ(stamp.lastDownload, 1'700'000'123u);
  EXPECT_EQ(loaded.title, saved.title);
  EXPECT_EQ(loaded.text, saved.text);
  EXPECT_EQ(loaded.link, saved.link);
  EXPECT_EQ(loaded.imageUrl, saved.imageUrl);
  EXPECT_EQ(loaded.line(5), "five");
  EXPECT_EQ(loaded.line(6), "");
  EXPECT_EQ(loaded.line(9), "nine");
  EXPECT_TRUE(loaded.hasAdvertImage);
  EXPECT_EQ(loaded.advertImage, saved.advertImage);
}

TEST_F(AdvertCache, ResellerNumbersKeepTheirOwnValuesButShareForceAndSwupd) {
  AdvertState one = FullState();
  SaveAdvertCache(store, 1, one, 100);
  AdvertState two;
  two.title = "Other";
  two.line(9) = "update 2";
  SaveAdvertCache(store, 2, two, 200);
  ASSERT_TRUE(store.WriteDword(kAdvertCacheKey, "Force", 5));

  AdvertState loaded;
  const AdvertCacheStamp stamp = LoadAdvertCache(store, 1, loaded);
  EXPECT_EQ(loaded.title, "Big Sale");
  EXPECT_EQ(loaded.line(9), "update 2");
  EXPECT_EQ(stamp.force, 5u);
  EXPECT_EQ(stamp.lastDownload, 100u);
  EXPECT_EQ(LoadAdvertCache(store, 2, loaded).lastDownload, 200u);
  EXPECT_EQ(loaded.title, "Other");
  EXPECT_FALSE(loaded.hasAdvertImage);
}

TEST_F(AdvertCache, MissingKeyGivesAnEmptyAdvert) {
  AdvertState loaded = FullState();
  const AdvertCacheStamp stamp = LoadAdvertCache(store, 1, loaded);
  EXPECT_EQ(stamp.force, 0u);
  EXPECT_EQ(stamp.lastDownload, 0u);
  EXPECT_EQ(loaded.title, "");
  EXPECT_FALSE(loaded.hasAdvertImage);
  EXPECT_EQ(loaded.advertImageSize(), 0u);
}

TEST_F(AdvertCache, TextsLongerThan799CharactersOrEmptyReadBackEmpty) {
  SaveAdvertCache(store, 1, FullState(), 1);
  ASSERT_TRUE(store.WriteText(kAdvertCacheKey, "M1-V2", std::string(799, 'a')));
  ASSERT_TRUE(store.WriteText(kAdvertCacheKey, "M1-V3", std::string(800, 'b')));
  ASSERT_TRUE(store.WriteText(kAdvertCacheKey, "M1-V4", ""));
  // A text value without its terminating zero loses its last byte.
  const Bytes unterminated = {'a', 'b', 'c'};
  ASSERT_TRUE(store.WriteBinary(kAdvertCacheKey, "M1-V5", unterminated));
  AdvertState loaded;
  LoadAdvertCache(store, 1, loaded);
  EXPECT_EQ(loaded.title, std::string(799, 'a'));
  EXPECT_EQ(loaded.text, "");
  EXPECT_EQ(loaded.link, "");
  EXPECT_EQ(loaded.imageUrl, "");  // binary, not text
}

TEST_F(AdvertCache, ValuesOfAnotherKindCountAsMissing) {
  ASSERT_TRUE(store.WriteText(kAdvertCacheKey, "Force", "1"));
  ASSERT_TRUE(store.WriteText(kAdvertCacheKey, "M1-V1", "12345"));
  ASSERT_TRUE(store.WriteDword(kAdvertCacheKey, "M1-V2", 7));
  ASSERT_TRUE(store.WriteText(kAdvertCacheKey, "M1-V6", "1"));
  AdvertState loaded;
  const AdvertCacheStamp stamp = LoadAdvertCache(store, 1, loaded);
  EXPECT_EQ(stamp.force, 0u);
  EXPECT_EQ(stamp.lastDownload, 0u);
  EXPECT_EQ(loaded.title, "");
  EXPECT_FALSE(loaded.hasAdvertImage);
}

struct ImageCase {
  const char* name;
  std::function<void(RegistryStore&)> damage;
  bool imageKept;
};

class AdvertCacheImage : public AdvertCache, public ::testing::WithParamInterface<ImageCase> {};

TEST_P(AdvertCacheImage, ABrokenChunkOrSizeLosesTheImageOnly) {
  SaveAdvertCache(store, 1, FullState(), 1);
  GetParam().damage(store);
  AdvertState loaded;
  LoadAdvertCache(store, 1, loaded);
  EXPECT_EQ(loaded.title, "Big Sale");
  EXPECT_TRUE(loaded.hasAdvertImage);  // the flag stays as stored
  if (GetParam().imageKept) {
    EXPECT_EQ(loaded.advertImage, Pattern(4500));
  } else {
    EXPECT_EQ(loaded.advertImageSize(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, AdvertCacheImage,
    ::testing::Values(
        ImageCase{"Intact", [](RegistryStore&) {}, true},
        ImageCase{"MiddleChunkMissing", [](RegistryStore& s) { s.DeleteValue(kAdvertCacheKey, "M1-IMG01"); },
                  false},
        ImageCase{"LastChunkShort",
                  [](RegistryStore& s) { s.WriteBinary(kAdvertCacheKey, "M1-IMG02", Bytes(499, 1)); }, false},
        ImageCase{"ChunkAsText", [](RegistryStore& s) { s.WriteText(kAdvertCacheKey, "M1-IMG00", "x"); },
                  false},
        ImageCase{"SizeMissing", [](RegistryStore& s) { s.DeleteValue(kAdvertCacheKey, "M1-IMGSZ"); }, false},
        ImageCase{"SizeAtTheLimit",
                  [](RegistryStore& s) { s.WriteDword(kAdvertCacheKey, "M1-IMGSZ", 24576); }, false},
        // Leftover chunks of an older, larger image are harmless.
        ImageCase{"LeftoverChunk",
                  [](RegistryStore& s) { s.WriteBinary(kAdvertCacheKey, "M1-IMG03", Bytes(2000, 9)); },
                  true}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

TEST_F(AdvertCache, NoImageFlagMeansNoImageRead) {
  SaveAdvertCache(store, 1, FullState(), 1);
  ASSERT_TRUE(store.WriteDword(kAdvertCacheKey, "M1-V6", 0));
  AdvertState loaded;
  LoadAdvertCache(store, 1, loaded);
  EXPECT_FALSE(loaded.hasAdvertImage);
  EXPECT_EQ(loaded.advertImageSize(), 0u);
}

TEST_F(AdvertCache, ASmallerImageOverALargerOneReadsBackWhole) {
  SaveAdvertCache(store, 1, FullState(), 1);
  AdvertState smaller = FullState();
  smaller.advertImage = Pattern(2100, 5);
  SaveAdvertCache(store, 1, smaller, 2);
  AdvertState loaded;
  LoadAdvertCache(store, 1, loaded);
  EXPECT_EQ(loaded.advertImage, Pattern(2100, 5));
}

}  // namespace
}  // namespace rs
