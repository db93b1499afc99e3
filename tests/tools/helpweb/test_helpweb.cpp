// helpweb, run as a program; its output read back by a real HTML parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_run.h"

using namespace kovatest;

namespace {

// Every program-name link points under this prefix, and prog_link appends the name plus
// "_sphx.html".
const std::string kBase = "/pub/dist/doc/htmldoc/programs/";

// A whole fragment from converted lines (each already ending in "<br />").
std::string page(const std::vector<std::string> &lines) {
  // Each converted line gets its own newline inside one <tt> block. An empty vector gives
  // "<tt>\n</tt>\n", which is the whole expected output for empty input.
  std::string t = "<tt>\n";
  for (const std::string &l : lines) t += l + "\n";
  return t + "</tt>\n";
}
// For "sidecat" this gives "<a
// href='/pub/dist/doc/htmldoc/programs/sidecat_sphx.html'>sidecat</a>". The attribute is
// single-quoted, so the hostile-name cases expect a quote in a name to come out as &#39;.
std::string prog_link(const std::string &name) {
  return "<a href='" + kBase + name + "_sphx.html'>" + name + "</a>";
}
// The same text serves as both target and link text, so callers pass the address already escaped
// the way the tool must write it.
std::string web_link(const std::string &a) { return "<a href='" + a + "'>" + a + "</a>"; }
// The expected picture markup is a centered image followed by an ordinary link to the same
// address. Callers add the line's "<br />" after the closing </center> and its newline.
std::string picture(const std::string &a) {
  return "<center>\n<img src='" + a + "' /><br />\n" + web_link(a) + "</center>\n";
}

// One run of helpweb: input bytes, the lines expected inside <tt>, the extra command-line
// arguments and an optional list file.
struct WebCase {
  const char *what;
  std::string in;
  std::vector<std::string> out;  // converted lines
  std::vector<std::string> args = {};
  // When null, no list file is written, so the tool works from its built-in program names.
  const char *list = nullptr;  // content of ../dist_help.list, if any
};

// Each case gets a fresh temporary folder, so a list file from one case cannot leak into the next.
void check(const std::vector<WebCase> &cases) {
  for (const WebCase &c : cases) {
    TempDir dir;
    const std::string work = dir.file("work");
    ASSERT_TRUE(std::filesystem::create_directory(work));
    if (c.list) write_file(dir.file("dist_help.list"), c.list);
    // The tool runs with `work` as its folder, which is why the list file written one level up is
    // the ../dist_help.list the field comment names.
    RunResult r = run_tool_on_bytes(dir, "helpweb", c.args, c.in, work);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    const std::string want = page(c.out);
    // The comparison is a plain boolean, so a failure reports only the first difference instead of
    // printing both outputs, which can hold lines thousands of bytes long.
    EXPECT_TRUE(r.out == want) << c.what << ": " << first_difference(r.out, want);
  }
}

// Markup characters become entities, and every blank, tab, vertical tab, form feed or carriage
// return becomes &nbsp;. Lines are cut into 4095-byte pieces, so 5000 bytes give 4095 and 905. A
// newline that directly follows a full 4095-byte piece yields an extra empty line.
TEST(Helpweb, EscapesTextLineForLine) {
  check({
      {"empty input", "", {}},
      {"empty line", "\n", {"<br />"}},
      {"one-byte last line", "a\nx", {"a<br />", "<br />"}},
      {"special characters",
       "a<b> & c\td  e\n",
       {"a&lt;b&gt;&nbsp;&amp;&nbsp;c&nbsp;d&nbsp;&nbsp;e<br />"}},
      {"other white space", "a\vb\fc\rd\n", {"a&nbsp;b&nbsp;c&nbsp;d<br />"}},
      {"quotes and high bytes unchanged", "'\"\xe9\x01\n", {"'\"\xe9\x01<br />"}},
      {"CR-only line ends stay in the line", "a\rb\r", {"a&nbsp;b&nbsp;<br />"}},
      {"NUL inside a line is a byte", std::string("a\0b\n", 4), {std::string("a\0b<br />", 9)}},
      {"a line starting with NUL ends the input", std::string("a\n\0b\nc\n", 7), {"a<br />"}},
      {"pieces of 4095 bytes",
       std::string(5000, 'q') + "\n",
       {std::string(4095, 'q') + "<br />", std::string(905, 'q') + "<br />"}},
      {"4095 bytes and a newline",
       std::string(4095, 'w') + "\nz\n",
       {std::string(4095, 'w') + "<br />", "<br />", "z<br />"}},
  });
}

TEST(Helpweb, LinksWebAddressesAndPictures) {
  check({
      {"plain address",
       "see http://a.org/x y\n",
       {"see&nbsp;" + web_link("http://a.org/x") + "&nbsp;y<br />"}},
      {"secure address", "https://a.org\n", {web_link("https://a.org") + "<br />"}},
      {"comma stays in the link",
       "at http://a.org, here\n",
       {"at&nbsp;" + web_link("http://a.org,") + "&nbsp;here<br />"}},
      {"running text", "http://... and http://*x\n", {"http://...&nbsp;and&nbsp;http://*x<br />"}},
      {"scheme at the end of the line", "go https://\n", {"go&nbsp;https://<br />"}},
      {"scheme then blank", "http:// x\n", {"http://&nbsp;x<br />"}},
      {"inside a word", "xhttp://a.b\n", {"x" + web_link("http://a.b") + "<br />"}},
      {"high byte starts an address", "http://\xe9t\n", {web_link("http://\xe9t") + "<br />"}},
      {"picture in capitals", "http://a/B.PNG\n", {picture("http://a/B.PNG") + "<br />"}},
      {"picture in mixed case",
       "http://a/b.GiF x\n",
       {picture("http://a/b.GiF") + "&nbsp;x<br />"}},
      {"jpg picture", "https://a/b.jpg\n", {picture("https://a/b.jpg") + "<br />"}},
      {"five-letter extension", "http://a/b.jpeg\n", {web_link("http://a/b.jpeg") + "<br />"}},
      {"markup characters escaped",
       "http://a/?x=1&y=<2>\n",
       {web_link("http://a/?x=1&amp;y=&lt;2&gt;") + "<br />"}},
      {"quotes cannot leave the attribute",
       "http://a/'onmouseover='x\"\n",
       {web_link("http://a/&#39;onmouseover=&#39;x&quot;") + "<br />"}},
      {"address followed by a program name",
       "http://a/ sidecat\n",
       {web_link("http://a/") + "&nbsp;" + prog_link("sidecat") + "<br />"}},
  });
}

TEST(Helpweb, LinksProgramNamesOnceEveryTenLines) {
  std::string twenty;
  std::vector<std::string> linked;
  for (int l = 0; l <= 20; ++l) {
    // Every fifth line holds the name and the others are empty.
    twenty += (l % 5 == 0) ? "sidecat\n" : "\n";
    linked.push_back(l % 5 ? "<br />"
                           : (l % 10 ? "sidecat<br />" : prog_link("sidecat") + "<br />"));
  }
  check({
      {"spacing", twenty, linked},
      {"each name counts for itself",
       "sidecat numsift\nnumsift sidecat\n",
       {prog_link("sidecat") + "&nbsp;" + prog_link("numsift") + "<br />",
        "numsift&nbsp;sidecat<br />"}},
      {"part of a longer word",
       "sidecat-x sidecat_y sidecatz sidecat9\nsidecat.\n",
       {"sidecat-x&nbsp;sidecat_y&nbsp;sidecatz&nbsp;sidecat9<br />",
        prog_link("sidecat") + ".<br />"}},
      {"punctuation after",
       "sidecat,\nx\nx\nx\nx\nx\nx\nx\nx\nx\n(numsift)\n",
       {prog_link("sidecat") + ",<br />", "x<br />", "x<br />", "x<br />", "x<br />", "x<br />",
        "x<br />", "x<br />", "x<br />", "x<br />", "(" + prog_link("numsift") + ")<br />"}},
      {"blocked by the byte before",
       "asidecat 1sidecat -sidecat .sidecat _sidecat\n",
       {"asidecat&nbsp;1sidecat&nbsp;-sidecat&nbsp;.sidecat&nbsp;_sidecat<br />"}},
      {"allowed by the byte before",
       "/sidecat\n\xe9numsift\n",
       {"/" + prog_link("sidecat") + "<br />", "\xe9" + prog_link("numsift") + "<br />"}},
      {"at the start of a line", "helpweb\n", {prog_link("helpweb") + "<br />"}},
  });
}

// Arguments are written out unescaped wherever they occur, even inside words, and this suppresses
// links, with longer arguments matched first. An empty argument is skipped, and -help is just a
// word unless it comes first. A list file made of blank-separated names replaces the built-in
// names, so sidecat is not linked when the list says only foo and bar. An empty or blank list
// keeps the built-in ones, and velorc stays plain even when listed. Hostile listed names are
// escaped both in the link and as plain text.
TEST(Helpweb, VerbatimWordsAndTheListFile) {
  check({
      {"argument written unchanged", "x <b>y\n", {"x&nbsp;<b>y<br />"}, {"<b>"}},
      {"argument inside a word, over a program name",
       "asidecatz sidecat\n",
       {"asidecatz&nbsp;sidecat<br />"},
       {"sidecat"}},
      {"longest argument first", "abcd abc\n", {"abcd&nbsp;abc<br />"}, {"abc", "abcd"}},
      {"dash arguments are words", "-x &\n", {"-x&nbsp;&amp;<br />"}, {"-x"}},
      {"-help after the first is a word", "-help\n", {"-help<br />"}, {"x", "-help"}},
      {"empty argument ignored", "ab\n", {"ab<br />"}, {""}},
      {"velorc is always verbatim", "velorc\n", {"velorc<br />"}, {}, "velorc other\n"},
      {"names from the list file",
       "foo sidecat\n",
       {prog_link("foo") + "&nbsp;sidecat<br />"},
       {},
       "  foo\n\tbar "},
      {"longer name first",
       "abc abcdef abcde\n",
       {prog_link("abc") + "&nbsp;" + prog_link("abcdef") + "&nbsp;abcde<br />"},
       {},
       "abc abcdef"},
      {"blank list file", "sidecat\n", {prog_link("sidecat") + "<br />"}, {}, " \n\n\t \n"},
      {"empty list file", "sidecat\n", {prog_link("sidecat") + "<br />"}, {}, ""},
      {"hostile names escaped like addresses",
       "evil'><script>x</script> a\"b&c\nevil'><script>x</script>\n",
       {prog_link("evil&#39;&gt;&lt;script&gt;x&lt;/script&gt;") + "&nbsp;" +
            prog_link("a&quot;b&amp;c") + "<br />",
        "evil&#39;&gt;&lt;script&gt;x&lt;/script&gt;<br />"},
       {},
       "evil'><script>x</script> a\"b&c"},
  });
}

// With -help first the tool prints its usage text and exits 0, ignoring the remaining argument and
// the input.
TEST(Helpweb, HelpOnlyAsFirstArgument) {
  RunResult r = run({tool_path("helpweb"), "-help", "x"}, "ignored\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Reads from stdin; lines with http://... hyperlinks\n"
            "get converted into HTML <a href=...> hyperlinks.\n"
            "Purpose: formatting KOVA '-help' files for the Web.\n");
  // Standard output here is a full device. The failed write must turn into exit status 1 and a
  // message naming the system error.
  RunResult full = run_tool_to_full_device("helpweb", {}, "x\n");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "** write error on standard output: No space left on device\n");
}

// Python's HTML parser reads the fragment; every link target, picture
// source and link text must decode to the address as it was written.
TEST(Helpweb, RealParserSeesTheOriginalAddresses) {
  // The addresses cover markup characters, both quote kinds, an address already holding entity
  // text (which must be escaped again so the parser returns the literal "&amp;"), UTF-8 bytes, and
  // two pictures.
  const std::vector<std::string> addresses = {
      "http://example.org/doc/index.html",
      "https://example.org/search?q=a&b=c<d>",
      "http://x/'><script>alert(1)</script>",
      "http://x/\"onclick=\"y",
      "https://example.org/pic.PNG",
      "http://x/&amp;already&#39;",
      "http://x/caf\xc3\xa9.gif",
  };
  // The first line links sidecat and numsift, and each address line is padded with blanks so the
  // address ends before " now". The last line adds one link for helpweb and nothing for velorc.
  std::string input = "A help text for sidecat and numsift.\n";
  for (const std::string &a : addresses) input += "  see " + a + " now\n";
  input += "Run helpweb < file; velorc\n";

  TempDir dir;
  write_file(dir.file("in.txt"), input);
  RunResult r = run_tool_on_file("helpweb", {}, dir.file("in.txt"), dir.path());
  ASSERT_EQ(r.status, 0);
  write_file(dir.file("out.html"), r.out);
  // The file is decoded as Latin-1, so each byte becomes one character, and re-encoding before hex
  // gives back the exact bytes the parser saw after decoding entities. The script prints every a
  // href and img src, plus the accumulated text of each link.
  write_file(dir.file("links.py"),
             "import sys\n"
             "from html.parser import HTMLParser\n"
             "class P(HTMLParser):\n"
             "    def __init__(self):\n"
             "        super().__init__(convert_charrefs=True)\n"
             "        self.in_a = False\n"
             "    def handle_starttag(self, tag, attrs):\n"
             "        for k, v in attrs:\n"
             "            if (tag, k) in (('a', 'href'), ('img', 'src')):\n"
             "                print(k, v.encode('latin-1').hex())\n"
             "        self.in_a = tag == 'a'\n"
             "        self.text = ''\n"
             "    def handle_data(self, d):\n"
             "        if self.in_a: self.text += d\n"
             "    def handle_endtag(self, tag):\n"
             "        if tag == 'a':\n"
             "            print('text', self.text.encode('latin-1').hex())\n"
             "            self.in_a = False\n"
             "p = P()\n"
             "p.feed(open(sys.argv[1], 'rb').read().decode('latin-1'))\n"
             "p.close()\n");
  RunResult py = run({"/usr/bin/python3", dir.file("links.py"), dir.file("out.html")});
  ASSERT_EQ(py.status, 0) << py.err;

  // Lowercase hex, byte by byte, in the same form as Python's bytes.hex(), so the two outputs can
  // be compared as strings.
  auto hex = [](const std::string &s) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) h += {digits[c >> 4], digits[c & 15]};
    return h;
  };
  auto prog = [&](const std::string &n) {
    return "href " + hex(kBase + n + "_sphx.html") + "\ntext " + hex(n) + "\n";
  };
  std::string want = prog("sidecat") + prog("numsift");
  for (const std::string &a : addresses) {
    // Only the .PNG and .gif addresses end in a picture extension. For those, the img src line
    // comes before the link because picture markup puts the image first.
    const std::string ext = a.substr(a.size() - 4);
    if (ext == ".PNG" || ext == ".gif") want += "src " + hex(a) + "\n";
    want += "href " + hex(a) + "\ntext " + hex(a) + "\n";
  }
  want += prog("helpweb");
  EXPECT_EQ(py.out, want);
}

}  // namespace
