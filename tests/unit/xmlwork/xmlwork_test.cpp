/*
 * Checks the XML reader from its small text helpers up to whole documents, mostly through tables
 * of inputs and expected results. Dump and Attrs turn trees and attribute lists into one-line
 * strings, so a single row can state a complete result. Whole documents, from the table and from a
 * random generator, also go through reference::Parse, and both readers must give the same dump.
 * Many rows pin results that differ from standard XML, so a change in the reader's behaviour has
 * to be made in the rows and the reference reader together.
 */
#include "xmlwork/xmlwork.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fuzz/xmlwork/reference.h"

namespace kadrix {
namespace {

using reference::Dump;

// Renders a list as [name=value;name=value], the same form that Dump uses for attributes inside a
// tree. An empty list gives [], which differs from [=], a list holding one item with no name and
// no value.
std::string Attrs(const TXMLAttrArr& list) {
  std::ostringstream out;
  reference::DumpAttributes(out, list);
  return out.str();
}

TEST(TrimBlanks, StripsOnlyTheFourBlanksAtTheEnds) {
  // Only space, tab, CR and LF count as blanks. A form feed stops the trimming: " x\f " loses its
  // outer spaces but keeps the \f. The row with \0 passes an explicit length, because a plain
  // literal would end at the NUL and test an empty string.
  const struct { std::string in, out; } cases[] = {
      {"", ""},
      {"\r\n\t \r\n", ""},
      {" \r\n<a/>\r\n", "<a/>"},
      {"a \t b", "a \t b"},
      {" x\f ", "x\f"},
      {"a \f", "a \f"},
      {std::string("\0 a ", 4), std::string("\0 a", 3)},
      {"\v\xa0", "\v\xa0"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimBlanks(c.in), c.out) << c.in;
}

TEST(PosFrom, FindsFirstOccurrenceAtOrAfterFrom) {
  // Positions count from 1, and 0 means not found. Searching "abab" for "ab" from 2 skips the
  // match at 1 and gives 3; from 4 no full match is left, so 0. A start of 0 acts like 1. An empty
  // pattern matches as far as one past the end: at 3 in "ab", but not at 4.
  const struct { std::string pattern, text; std::size_t from, pos; } cases[] = {
      {"?>", "<?xml?><a/>", 6, 6},
      {"ab", "abab", 1, 1},
      {"ab", "abab", 2, 3},
      {"ab", "abab", 3, 3},
      {"ab", "abab", 4, 0},
      {"ab", "abab", 100, 0},
      {"</a>", "<a>", 4, 0},
      {"</a>", "<a></a>", 4, 4},
      {"abc", "ab", 1, 0},
      {"a", "", 1, 0},
      {"b", "ab", 0, 2},
      {"", "ab", 3, 3},
      {"", "ab", 4, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PosFrom(c.pattern, c.text, c.from), c.pos) << c.pattern << " in " << c.text << " from " << c.from;
  }
}

TEST(NormalizeMarkup, TurnsLineBreaksIntoSpacesAndDropsSpacesBeforeGt) {
  // Each tab, CR or LF becomes one space, so "\r\n " turns into three spaces and CRLF is not
  // folded. Blanks directly before ">" vanish, while those before "<" or "/" stay. Quotes give no
  // protection: the value "x >" becomes "x>".
  const struct { std::string in, out; } cases[] = {
      {"", ""},
      {"<a   >x</a >", "<a>x</a>"},
      {"<a>  x  </a>", "<a>  x  </a>"},
      {"<a\r\n b=\"1\"\t>", "<a   b=\"1\">"},
      {"< >", "<>"},
      {"    >", ">"},
      {" >x", ">x"},
      {"<a b=\"x >\"/>", "<a b=\"x>\"/>"},
      {"<a / >", "<a />"},
      {"a  > \t>\r\n>> <", "a>>>> <"},
      {"\t\t", "  "},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeMarkup(c.in), c.out) << c.in;
}

TEST(ParseAttributes, SplitsAsTheServersExpect) {
  // A space outside quotes ends an item, so two spaces between attributes leave an empty one:
  // [a=1;=;b=2]. A second "=" returns to the name, which makes a=b=c the name "ac" with value "b".
  // Only double quotes group text; '1 2' is split at its space. An unclosed quote runs to the end,
  // and entities such as &amp; stay as written.
  const struct { std::string in, out; } cases[] = {
      {"", "[]"},
      {"version=\"1.0\" encoding=\"utf-8\"", "[version=1.0;encoding=utf-8]"},
      {"title=\"a b\"", "[title=a b]"},
      {"a=\"1\"  b=\"2\"", "[a=1;=;b=2]"},
      {"flag", "[flag=]"},
      {"f=4 g", "[f=4;g=]"},
      {"a=b=c", "[ac=b]"},
      {"a = \"1\"", "[a=;=]"},
      {"a=\"1\"b=\"2\"", "[a=1b2]"},
      {"\"abc\"=x", "[]"},
      {"=\"x\" b=\"y\"", "[=x;b=y]"},
      {"a='1 2'", "[a='1;2'=]"},
      {"a=\"x=y\"", "[a=x=y]"},
      {"a=\"open to the end", "[a=open to the end]"},
      {"link=\"p?a=1&amp;b=2\"", "[link=p?a=1&amp;b=2]"},
      {"a\tb\rc\nd", "[a=;b=;c=;d=]"},
      {"=x ", "[=x]"},
  };
  for (const auto& c : cases) EXPECT_EQ(Attrs(ParseAttributes(c.in)), c.out) << c.in;
}

// Whole documents: the outcome of Parse, its Header and the tree it built.
TEST(TXMLFile, ParsesDocumentsToTheExpectedTree) {
  // Shared prefix for rows that are not about the declaration; it shows up in the dump as
  // [version=1.0].
  const std::string decl = "<?xml version=\"1.0\"?>";
  // A dump holds the outcome, the header attributes, then the root as
  // name[attributes]"text"(children), or - when there is no root. A root that fails keeps its
  // attributes but has an empty name. An element ends at the first end tag with its name, so
  // <a><a>x</a></a> has the text "<a>x". A ">" inside a quoted value is kept in the root's tag but
  // ends a child's tag early, which is why p gets link=a and the text b">.
  const struct { std::string source, dump; } cases[] = {
      // The reply the upload expects, and its variants.
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<picture link=\"pic/1.png\"></picture>\r\n",
       "true [version=1.0;encoding=utf-8] picture[link=pic/1.png]\"\""},
      {"<?xml version=\"1.0\"?><picture link=\"pic/1.png\"/>", "true [version=1.0] picture[link=pic/1.png]\"\""},
      {"<?xml version=\"1.0\"?><picture link=\"pic/1.png\" />", "true [version=1.0] picture[link=pic/1.png]\"\""},
      {decl + "<picture/>", "true [version=1.0] picture[]\"\""},
      {decl + "<picture />", "false [version=1.0] [/=]\"\""},
      {decl + "<picture\n link=\"u\"\n></picture>", "true [version=1.0] picture[link=u]\"\""},
      {"<?xml?><a/>", "true [] a[]\"\""},
      {"<?xml ?><a/>", "true [] a[]\"\""},
      {" \t\r\n<?xml?><a/>", "true [] a[]\"\""},
      // The declaration.
      {"<?xml?>", "false [] -"},
      {"<?xml?> \r\n", "false [] -"},
      {"x<?xml?><a/>", "false [] -"},
      {"<?XML version=\"1.0\"?><a/>", "false [] -"},
      {"<?xml version=\"1.0\"><a/>", "false [] -"},
      {decl + " \r\n\t ", "false [version=1.0] -"},
      {decl + "a<b/>", "false [version=1.0] -"},
      {decl + "< >", "false [version=1.0] []\"\""},
      {"<?xml\tversion=\"1\"  standalone?><a/>", "true [version=1;=;standalone=] a[]\"\""},
      // Trees.
      {decl + "<r><a>1</a> <b c=\"2\"/> <d e=\"3\" f=4>t<x/></d></r>",
       "true [version=1.0] r[]\"<a>1</a> <b c=\"2\"/> <d e=\"3\" f=4>t<x/></d>\""
       "(a[]\"1\" b[c=2]\"\" d[e=3;f=4]\"t<x/>\")"},
      {decl + "<r><a> x </a></r>", "true [version=1.0] r[]\"<a> x </a>\"(a[]\" x \")"},
      {decl + "<r> <a>x</a> </r>", "true [version=1.0] r[]\"<a>x</a>\"(a[]\"x\")"},
      {decl + "<r><a><b><c/></b></a></r>",
       "true [version=1.0] r[]\"<a><b><c/></b></a>\"(a[]\"<b><c/></b>\"(b[]\"<c/>\"(c[]\"\")))"},
      {decl + "<r><a><a>x</a></a></r>", "true [version=1.0] r[]\"<a><a>x</a></a>\"(a[]\"<a>x\")"},
      {decl + "<a><a>x</a></a>", "true [version=1.0] a[]\"<a>x\""},
      {decl + "<picture link=\"u\"></Picture>", "false [version=1.0] [link=u]\"\""},
      {decl + "<picture link=\"u\"></ picture>", "false [version=1.0] [link=u]\"\""},
      {decl + "<picture link=\"u\"></picture><extra/>", "true [version=1.0] picture[link=u]\"\""},
      {decl + "<picture link=\"u\"></picture> trailing junk <", "true [version=1.0] picture[link=u]\"\""},
      // Input outside the accepted subset.
      {decl + "<r>hello <b/></r>", "true [version=1.0] r[]\"hello <b/>\""},
      {decl + "<r><b/> t</r>", "true [version=1.0] r[]\"<b/> t\"(b[]\"\")"},
      {decl + "<r><b/> tail</r>", "true [version=1.0] r[]\"<b/> tail\"(b[]\"\")"},
      {decl + "<!-- c --><picture/>", "false [version=1.0] [c=;--=]\"\""},
      {decl + "<?xml-stylesheet href=\"s\"?><picture/>", "false [version=1.0] [href=s?]\"\""},
      {decl + "<!DOCTYPE picture><picture/>", "false [version=1.0] [picture=]\"\""},
      {decl + "<r><a/><!-- note --><b/></r>", "true [version=1.0] r[]\"<a/><!-- note --><b/>\"(a[]\"\")"},
      {decl + "<r><![CDATA[x]]></r>", "true [version=1.0] r[]\"<![CDATA[x]]>\""},
      {decl + "<picture link=\"p?a=1&amp;b=2\"/>", "true [version=1.0] picture[link=p?a=1&amp;b=2]\"\""},
      {decl + "<picture link='pic/1.png'></picture>", "true [version=1.0] picture[link='pic]\"\""},
      {decl + "<picture link=\"a>b\"></picture>", "true [version=1.0] picture[link=a>b]\"\""},
      {decl + "<r><p link=\"a>b\"></p></r>", "true [version=1.0] r[]\"<p link=\"a>b\"></p>\"(p[link=a]\"b\">\")"},
      {decl + "<a\t\t b=\"1\" >\r\n<c\td=\"x \t\">y</c >\n</a>",
       "true [version=1.0] a[b=1]\"<c d=\"x  \">y</c>\"(c[d=x  ]\"y\")"},
      // A self-closing tag's last character is not looked at, even at the end.
      {decl + "<a/", "true [version=1.0] a[]\"\""},
      {decl + "<r><b/</r>", "true [version=1.0] r[]\"<b/\"(b[]\"\")"},
      {decl + "<r><b/x<c/></r>", "true [version=1.0] r[]\"<b/x<c/>\"(b[]\"\" c[]\"\")"},
  };
  for (const auto& c : cases) {
    TXMLFile file;
    file.Source = c.source;
    const bool ok = file.Parse();
    const std::string dump = Dump(ok, file);
    EXPECT_EQ(dump, c.dump) << c.source;
    // Parse rewrites blanks in the text it builds the tree from, but the caller's Source must come
    // out unchanged.
    EXPECT_EQ(file.Source, c.source);
    EXPECT_EQ(dump, Dump(reference::Parse(c.source))) << c.source;
  }
}

TEST(TXMLElement, ParseContentAnswersWhetherTheWholeTextWasRead) {
  // Success needs at least one child, so empty or blank text fails. One character left after the
  // last child is tolerated: "<b/> t" passes, "<b/> tail" does not. Children read before the
  // failure are kept. Tabs are not turned into spaces here, so the name in "<a\tb>" includes the
  // tab, unlike in a document that went through Parse.
  const struct { std::string text; bool ok; std::string children; } cases[] = {
      {"", false, ""},
      {" \r\n ", false, ""},
      {"hello <b/>", false, ""},
      {"<", false, ""},
      {"<b/> t", true, "(b[]\"\")"},
      {"<b/> tail", false, "(b[]\"\")"},
      {"<a/><!-- note --><b/>", false, "(a[]\"\")"},
      {"<a><a>x</a></a>", false, "(a[]\"<a>x\")"},
      {"<a>x</b>", false, ""},
      {"<a x", false, ""},
      {"  <a/>\t<b>\r\n</b>  ", true, "(a[]\"\" b[]\"\r\n\")"},
      {"<a\tb>1</a\tb>", true, "(a\tb[]\"1\")"},
      {"<a x=\"1\"><b>2</b></a><c>3</c>", true, "(a[x=1]\"<b>2</b>\"(b[]\"2\") c[]\"3\")"},
  };
  for (const auto& c : cases) {
    // With only Text set, the dump starts with [] and the quoted text. That is the text's size
    // plus 4 characters, the length skipped below to reach the children.
    TXMLElement e;
    e.Text = c.text;
    EXPECT_EQ(e.ParseContent(), c.ok) << c.text;
    // Dump(e) is [] "Text" (children...): keep the children.
    EXPECT_EQ(Dump(e).substr(c.text.size() + 4), c.children) << c.text;
    EXPECT_EQ(e.Text, c.text);
  }
}

TEST(TXMLElement, ParseContentStartsAfresh) {
  TXMLElement e;
  e.Text = "<a/><b/>";
  ASSERT_TRUE(e.ParseContent());
  ASSERT_EQ(e.Children.size(), 2u);
  // The new child must replace the earlier two, not join them. The empty text further down shows
  // that a failed call clears old children as well.
  e.Text = "<c/>";
  EXPECT_TRUE(e.ParseContent());
  EXPECT_EQ(Dump(e), "[]\"<c/>\"(c[]\"\")");
  e.Text = "";
  EXPECT_FALSE(e.ParseContent());
  EXPECT_TRUE(e.Children.empty());
}

TEST(TXMLFile, SecondParseStartsAfresh) {
  TXMLFile file;
  file.Source = "<?xml version=\"1.0\"?><r><a/></r>";
  ASSERT_TRUE(file.Parse());
  // ASSERT rather than EXPECT where later lines rely on the result, here a Root that is not null.
  ASSERT_EQ(file.Root->Children.size(), 1u);
  EXPECT_TRUE(file.Parse());  // the same Source gives the same tree
  EXPECT_EQ(Dump(true, file), "true [version=1.0] r[]\"<a/>\"(a[]\"\")");

  // A valid declaration with nothing after it: the new Header is kept, but the previous tree must
  // be gone.
  file.Source = "<?xml encoding=\"x\"?>";
  EXPECT_FALSE(file.Parse());
  EXPECT_EQ(Attrs(file.Header), "[encoding=x]");
  EXPECT_EQ(file.Root, nullptr);

  // Failing at the declaration itself must clear the Header too, so no attributes of the last
  // document remain.
  file.Source = "junk";
  EXPECT_FALSE(file.Parse());
  EXPECT_TRUE(file.Header.empty());
  EXPECT_EQ(file.Root, nullptr);

  // After a failure inside the root's content, Root holds only its attributes.
  file.Source = "<?xml?><picture link=\"u\">";
  EXPECT_FALSE(file.Parse());
  ASSERT_NE(file.Root, nullptr);
  EXPECT_EQ(Dump(*file.Root), "[link=u]\"\"");
}

TEST(TXMLText, BehavesLikeAString) {
  TXMLText t;
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t, "");
  t = std::string("abc");
  EXPECT_EQ(t, "abc");
  EXPECT_EQ(std::string(t), "abc");
  EXPECT_EQ(t.size(), 3u);
  auto shared = std::make_shared<const std::string>("0123456789");
  // Arguments are the shared buffer, an offset and a length: three characters from index 2 give
  // "234". Equality compares characters, so a view equals a text with a buffer of its own.
  const TXMLText view(shared, 2, 3);
  EXPECT_EQ(view, "234");
  EXPECT_EQ(view, TXMLText("234"));
  EXPECT_EQ(view[1], '3');
  EXPECT_EQ(TXMLText(shared, 8, 100), "89");  // clamped to the buffer
  EXPECT_EQ(TXMLText(shared, 100, 1), "");
  EXPECT_EQ(TXMLText(nullptr, 0, 5), "");
}

// Random documents from the characters that matter, read by both readers.
TEST(TXMLFile, AgreesWithTheReferenceReaderOnRandomDocuments) {
  // The fixed seed repeats the same documents on every run, so a failure can be reproduced.
  std::mt19937 random(20261215);
  const std::string pieces[] = {"<", ">", "/", " ", "\"", "=", "\t", "\r\n", "a", "b", "ab",
                                "<a>", "</a>", "<b>", "</b>", "<a/>", "</", "<?", "?>", "x", " >"};
  // The first two starts are complete declarations. " <?xml" needs a random "?>" to become one,
  // and the last already opens the root tag.
  const std::string starts[] = {"<?xml?>", "<?xml v=\"1\"?>", " <?xml", "<?xml a ?>\r\n<"};
  for (int round = 0; round < 20000; ++round) {
    // The 4 is the size of starts; a start added there is not used until this number grows.
    std::string source = starts[random() % 4];
    const int n = static_cast<int>(random() % 24);
    for (int i = 0; i < n; ++i) source += pieces[random() % std::size(pieces)];
    TXMLFile file;
    file.Source = source;
    const bool ok = file.Parse();
    ASSERT_EQ(Dump(ok, file), Dump(reference::Parse(source))) << source;
  }
}

TEST(TXMLFile, ReadsAnyDepthWithoutRecursion) {
  // Deep enough that one call frame per level would probably exhaust the stack.
  const int depth = 100000;
  // Distinct names: a chain 100,000 levels deep.
  std::string source = "<?xml version=\"1.0\"?>";
  for (int i = 0; i < depth; ++i) source += "<n" + std::to_string(i) + ">";
  source += "core";
  for (int i = depth - 1; i >= 0; --i) source += "</n" + std::to_string(i) + ">";
  TXMLFile file;
  file.Source = source;
  ASSERT_TRUE(file.Parse());
  // A plain pointer walks down the tree that file owns, so it is valid only until the next Parse.
  const TXMLElement* e = file.Root.get();
  // Starts at 1 for the root; the loop adds one per child and stops at the innermost element.
  int levels = 1;
  while (!e->Children.empty()) {
    ASSERT_EQ(e->Children.size(), 1u);
    e = e->Children[0].get();
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(e->Name, "n" + std::to_string(depth - 1));
  EXPECT_EQ(e->Text, "core");
  // One copy of the document serves every level.
  EXPECT_EQ(e->Text.buffer(), file.Root->Text.buffer());

  // Identical names: the root ends at the innermost end tag, and its first
  // child then finds no end tag of its own inside the root's text.
  source = "<?xml version=\"1.0\"?>";
  for (int i = 0; i < depth; ++i) source += "<a>";
  source += "x";
  for (int i = 0; i < depth; ++i) source += "</a>";
  file.Source = source;
  // Reusing file also releases the 100,000-level tree, so freeing it has to cope with the depth as
  // well.
  ASSERT_TRUE(file.Parse());
  // The root's own start tag is not part of its text: 99,999 tags of three characters plus the "x"
  // make 299,998.
  EXPECT_EQ(file.Root->Text.size(), 3u * (depth - 1) + 1);
  EXPECT_TRUE(file.Root->Children.empty());
}

}  // namespace
}  // namespace kadrix
