// The binding classes over a parsed catalogue: lifetime, reads that fail, and the writes.
#include "catalogue/updatelist.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "scratch_dir.h"

namespace catalogue_test {
namespace {

using updatelist::Loadupdatelist;
using updatelist::TXMLProductType;
using updatelist::TXMLUpdatelistType;

// Writes the text to catalogue.xml under ScratchDir() and parses it, so each test states its
// catalogue inline.
TXMLUpdatelistType LoadText(const std::string& text) {
  const auto path = ScratchDir() / "catalogue.xml";
  WriteBytes(path, text);
  return Loadupdatelist(path);
}

// Reads each entry's id in catalogue order through Product(i); an entry with no readable id makes
// Id() throw.
std::vector<int32_t> Ids(const TXMLUpdatelistType& list) {
  std::vector<int32_t> ids;
  for (int i = 0; i < list.Count(); ++i) ids.push_back(list.Product(i).Id());
  return ids;
}

TEST(Loadupdatelist, ErrorCarriesTheParsersReasonAndLine) {
  try {
    LoadText("<?xml version=\"1.0\"?>\n<updatelist>\n  <product id=\"1\">\n</updatelist>\n");
    FAIL() << "no error raised";
  } catch (const ulvenor::Error& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("line 4"), std::string::npos) << message;
    EXPECT_NE(message.find("Opening and ending tag mismatch"), std::string::npos) << message;
  }
}

TEST(Loadupdatelist, FileThatCannotBeReadRaises) {
  const auto dir = ScratchDir();
  EXPECT_THROW(Loadupdatelist(dir / "missing.xml"), ulvenor::Error);
  // A directory exists yet cannot be read as a file, so it must raise just as a missing path does.
  EXPECT_THROW(Loadupdatelist(dir), ulvenor::Error);
}

TEST(Loadupdatelist, BindingsKeepTheDocumentAlive) {
  std::optional<TXMLProductType> product;
  {
    TXMLUpdatelistType list =
        LoadText("<updatelist isotime=\"t\"><product id=\"3\"><region>kept</region></product></updatelist>");
    // This copy outlives list, which is destroyed at the end of the block.
    product = list.Product(0);
  }
  // Only the product binding is left; the document must still be there.
  EXPECT_EQ(product->Id(), 3);
  EXPECT_EQ(product->Region(), "kept");
  product->SetVersion("2.0");
  EXPECT_EQ(product->Version(), "2.0");
}

TEST(Loadupdatelist, ReadsThatFailRaise) {
  TXMLUpdatelistType list =
      LoadText("<updatelist><product><region>a<b/></region><version>v</version></product></updatelist>");
  const TXMLProductType product = list.Product(0);
  // The product has no id attribute and its region holds a child element, so both reads raise,
  // while the plain version text still reads.
  EXPECT_THROW(product.Id(), ulvenor::Error);
  EXPECT_THROW(product.Region(), ulvenor::Error);
  EXPECT_EQ(product.Version(), "v");
  // With only one product, index 1 is past the end and -1 is below it.
  EXPECT_THROW(list.Product(1), ulvenor::Error);
  EXPECT_THROW(list.Product(-1), ulvenor::Error);
}

TEST(Loadupdatelist, WritesReadBack) {
  // Names carry a namespace prefix and the old region holds a child element; the writes below must
  // still reach them and replace that content.
  TXMLUpdatelistType list = LoadText(
      "<c:updatelist xmlns:c=\"urn:c\" c:isotime=\"old\">"
      "<c:product c:id=\"1\"><c:region>old<b/></c:region></c:product></c:updatelist>");
  TXMLProductType product = list.Product(0);

  list.SetIsoTime("2024-06-01");
  // Written as -2147483647 - 1 because 2147483648 does not fit in int, so the literal -2147483648
  // would not have type int.
  product.SetId(-2147483647 - 1);
  product.SetRegion("R & <not markup> &amp;");  // stored as text, not parsed
  product.SetVersion("V");
  product.SetUrl("");
  product.SetInfoUrl("http://i/?a=1&b=2");

  EXPECT_EQ(list.IsoTime(), "2024-06-01");
  EXPECT_EQ(product.Id(), INT32_MIN);
  EXPECT_EQ(product.Region(), "R & <not markup> &amp;");
  EXPECT_EQ(product.Version(), "V");
  EXPECT_EQ(product.Url(), "");
  EXPECT_EQ(product.InfoUrl(), "http://i/?a=1&b=2");
}

TEST(Loadupdatelist, AddAndInsertPlaceNewEntries) {
  // Insert counts only product entries, skipping <other/> and the comment. Starting from 1 2: Add
  // gives 1 2 3, Insert(0) gives 0 1 2 3, Insert(2) gives 0 1 15 2 3, and Insert(5) appends 4.
  TXMLUpdatelistType list =
      LoadText("<updatelist><product id=\"1\"/><other/><product id=\"2\"/><!-- tail --></updatelist>");
  list.Add().SetId(3);
  list.Insert(0).SetId(0);
  list.Insert(2).SetId(15);            // between 1 and 2
  list.Insert(list.Count()).SetId(4);  // after the last entry
  EXPECT_EQ(Ids(list), (std::vector<int32_t>{0, 1, 15, 2, 3, 4}));
  EXPECT_THROW(list.Insert(-1), ulvenor::Error);
  EXPECT_THROW(list.Insert(list.Count() + 1), ulvenor::Error);

  // New entries have no id until one is set, and read as empty texts.
  TXMLProductType fresh = list.Add();
  EXPECT_THROW(fresh.Id(), ulvenor::Error);
  EXPECT_EQ(fresh.Region(), "");
  fresh.SetRegion("R");
  EXPECT_EQ(list.Product(list.Count() - 1).Region(), "R");
}

}  // namespace
}  // namespace catalogue_test
