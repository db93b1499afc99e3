// convert_text_to_html and htmlize byte for byte, and their pages read
// back by a real HTML parser (html5lib).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dbg_trace.h"
#include "test_util.h"
#include "xhelp_private.h"

// These are defined in the C-compiled checker, so they need C linkage to link.
extern "C" int c_header_htmlwin_layout_ok(void);
extern "C" int c_header_convert_empty_ok(void);

namespace {

using kovatest::TempDir;

// Every convert_text_to_html page starts with these bytes, and the converted text follows the <br
// /> line directly.
const std::string kHead = "<html>\n<head>\n<title>KOVA Papers</title>\n</head>\n<body>\n<br />\n";
const std::string kTail = "\n</body></html>\n";
// This is htmlize's result for a null or empty message.
const std::string kEmptyPage = "<html><body><p>Dummy\n<p>Message</body></html>";
// This is htmlize's result when a "file:" message names nothing that can be read.
const std::string kUnreadable = "<html><body><h1>Dummy</h1><h2>Message</h2></body></html>";

std::string page(const std::string &body) { return kHead + body + kTail; }
// htmlize wraps a message that is not already a finished page in this way.
std::string wrapped(const std::string &text) {
  return "<html><body>\n" + text + "\n</body></html>";
}

// The conversion as a string; "<null>" for a null result.
std::string convert(const std::string &text) {
  // The result is heap memory that the caller releases with free, and it is null for null or empty
  // input.
  char *out = convert_text_to_html(text.c_str());
  if (out == nullptr) return "<null>";
  std::string s(out);
  std::free(out);
  return s;
}

// htmlize of a message that is not passed through, as a string.
std::string htmlized(const char *message) {
  // htmlize can return its own argument, as a finished page does. This helper is for messages that
  // must be converted, so it expects a new string and frees only when the pointers differ.
  char *out = htmlize(message);
  EXPECT_NE(out, nullptr);
  if (out == nullptr) return "<null>";
  EXPECT_NE(out, message);
  std::string s(out);
  if (out != message) std::free(out);
  return s;
}

// Sets or removes one environment variable for a scope and puts back the earlier value, or its
// absence, on destruction. This keeps KOVA_UNFONTIZE_HTML settings from leaking into later tests.
class ScopedEnv {
 public:
  ScopedEnv(const char *name, const char *value) : name_(name) {
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    // The old value is copied because setenv below can invalidate the pointer that getenv
    // returned.
    if (had_) old_ = old;
    // A null value means the variable is removed for the scope.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

struct ConvertCase {
  const char *what;
  std::string in;
  std::string body;  // between the page head and tail
};

TEST(ConvertTextToHtml, NullAndEmptyGiveNull) {
  EXPECT_EQ(convert_text_to_html(nullptr), nullptr);
  EXPECT_EQ(convert_text_to_html(""), nullptr);
}

TEST(ConvertTextToHtml, TableOfCases) {
  const std::vector<ConvertCase> cases = {
      {"single space", " ", "&nbsp;"},
      {"two lines", "ab\ncd", "ab<br />\ncd"},
      {"carriage return stays before the break", "ab\r\ncd", "ab\r<br />\ncd"},
      {"tab copied", "a\tb", "a\tb"},
      {"specials", "<&>", "&lt;&amp;&gt;"},
      {"quotes copied outside links", "'\"", "'\""},
      {"high bytes copied", "\xc3\xa9\xff", "\xc3\xa9\xff"},
      {"dots are no link", "http://...", "http://..."},
      {"star is no link", "http://*x", "http://*x"},
      {"scheme alone is no link", "http://", "http://"},
      {"control after scheme is no link", std::string("http://\x01x"), "http://\x01x"},
      {"full stop stays in the link", "see https://example.org/a. Next",
       "see&nbsp;<a href=\"https://example.org/a.\">https://example.org/a.</a>&nbsp;Next"},
      {"link to the end", "x http://example.org/end",
       "x&nbsp;<a href=\"http://example.org/end\">http://example.org/end</a>"},
      {"tab ends a link", "http://a\tb", "<a href=\"http://a\">http://a</a>\tb"},
      {"newline ends a link", "http://a/b\nc", "<a href=\"http://a/b\">http://a/b</a><br />\nc"},
      {"link inside a word", "xhttp://e.org", "x<a href=\"http://e.org\">http://e.org</a>"},
      {"high byte starts an address", "http://\x80z", "<a href=\"http://\x80z\">http://\x80z</a>"},
      {"control byte inside an address",
       std::string("http://a\x01"
                   "b c"),
       "<a href=\"http://a\x01"
       "b\">http://a\x01"
       "b</a>&nbsp;c"},
      {"https with a path", "https://x.org/p?q=1",
       "<a href=\"https://x.org/p?q=1\">https://x.org/p?q=1</a>"},
      {"specials in an address are references", "http://e.org/?a=1&b='2'\"<x>",
       "<a href=\"http://e.org/?a=1&amp;b=&#39;2&#39;&quot;&lt;x&gt;\">"
       "http://e.org/?a=1&amp;b=&#39;2&#39;&quot;&lt;x&gt;</a>"},
      {"two links", "http://a.b https://c.d",
       "<a href=\"http://a.b\">http://a.b</a>&nbsp;<a href=\"https://c.d\">https://c.d</a>"},
  };
  // Each case is compared with the whole page, so the head and tail are checked every time.
  for (const ConvertCase &c : cases) {
    const std::string got = convert(c.in);
    EXPECT_EQ(got, page(c.body)) << c.what;
  }
}

// The fixed-width page: everything between "<pre>" and "</pre>" as the
// text lays it out, with the same links.
TEST(ConvertTextToFixedHtml, TableOfCases) {
  EXPECT_EQ(convert_text_to_fixed_html(nullptr), nullptr);
  EXPECT_EQ(convert_text_to_fixed_html(""), nullptr);
  const std::vector<ConvertCase> cases = {
      {"spaces and blank lines kept", "a  b\n\n  c\n", "a  b\n\n  c\n"},
      {"carriage returns dropped", "ab\r\ncd\r", "ab\ncd"},
      {"tab to the next 8th column", "a\tb\n1234567\tc\n12345678\td",
       "a       b\n1234567 c\n12345678        d"},
      {"specials", "<&>'\"", "&lt;&amp;&gt;'\""},
      {"link, then a tab counted past it", "http://e.org/x\ty",
       "<a href=\"http://e.org/x\">http://e.org/x</a>  y"},
      {"specials in an address are references", "https://e.org/?a=1&b=<x>",
       "<a href=\"https://e.org/?a=1&amp;b=&lt;x&gt;\">https://e.org/?a=1&amp;b=&lt;x&gt;</a>"},
  };
  // The fixed-width head ends in <pre> where kHead has a <br /> line.
  const std::string head = "<html>\n<head>\n<title>KOVA Papers</title>\n</head>\n<body>\n<pre>";
  for (const ConvertCase &c : cases) {
    char *got = convert_text_to_fixed_html(c.in.c_str());
    ASSERT_NE(got, nullptr) << c.what;
    EXPECT_EQ(std::string(got), head + c.body + "</pre>\n</body></html>\n") << c.what;
    std::free(got);
  }
}

// Each 7-byte line becomes 24 bytes, so 40000 lines grow the output to about 960000 bytes. The
// buffer has to be enlarged many times, and the trailing address checks that the last enlargement
// still leaves room for the link and the tail.
TEST(ConvertTextToHtml, LongTextNeedsManyReallocations) {
  std::string text, body;
  for (int k = 0; k < 40000; ++k) {
    text += "ab <c>\n";
    body += "ab&nbsp;&lt;c&gt;<br />\n";
  }
  text += "http://end.example/x";
  body += "<a href=\"http://end.example/x\">http://end.example/x</a>";
  char *out = convert_text_to_html(text.c_str());
  ASSERT_NE(out, nullptr);
  // The length is compared on its own, so a truncated result shows up as a length difference.
  const size_t n = std::strlen(out);
  EXPECT_EQ(n, page(body).size());
  EXPECT_EQ(std::string(out), page(body));
  EXPECT_EQ(std::string(out + n - kTail.size()), kTail);
  std::free(out);
}

// The addresses contain quotes, brackets and tags. A parser must see each one as a single href and
// link text, and no tag from the text may become an element.
TEST(ConvertTextToHtml, PagesReadBackByAnHtmlParser) {
  TempDir dir;
  const std::vector<std::string> texts = {
      "go http://e.org/x\"><script>alert(1)</script> now\n",
      "q https://e.org/?a=1&b='2' and <b>not bold</b> & more\n",
      "two http://a.example/ https://b.example/p.\n<x y=\"http://c.example/'>z\">\n",
  };
  const std::vector<std::vector<std::string>> addresses = {
      {"http://e.org/x\"><script>alert(1)</script>"},
      {"https://e.org/?a=1&b='2'"},
      {"http://a.example/", "https://b.example/p.", "http://c.example/'>z\">"},
  };
  // The script prints the sorted set of tag names, then the href and text of each <a> as Python
  // reprs.
  const std::string script = R"PY(
import sys, html5lib
doc = html5lib.parse(open(sys.argv[1], 'rb').read(), namespaceHTMLElements=False)
tags = sorted({e.tag for e in doc.iter()})
print('TAGS ' + ' '.join(tags))
for a in doc.iter('a'):
    print('HREF ' + repr(a.get('href')))
    print('TEXT ' + repr(''.join(a.itertext())))
)PY";
  kovatest::write_file(dir.file("read.py"), script);
  for (size_t k = 0; k < texts.size(); ++k) {
    const std::string out = convert(texts[k]);
    kovatest::write_file(dir.file("page.html"), out);
    kovatest::RunResult r =
        kovatest::run({"/usr/bin/python3", dir.file("read.py"), dir.file("page.html")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only these tags may appear, so the script, b and x tags from the text must stay text.
    std::string want = "TAGS a body br head html title\n";
    for (const std::string &a : addresses[k]) {
      // Python's repr of the address, as the parser must give it back.
      kovatest::write_file(dir.file("addr"), a);
      // Python makes the expected repr itself from the raw address in a file. The C++ side then
      // never has to copy repr's quoting rules, and both the href and the link text must equal the
      // raw address.
      kovatest::RunResult q =
          kovatest::run({"/usr/bin/python3", "-c",
                         "import sys;print(repr(open(sys.argv[1]).read()))", dir.file("addr")});
      want += "HREF " + q.out + "TEXT " + q.out;
    }
    EXPECT_EQ(r.out, want) << "text " << k;
  }
}

// History recording is switched on only around the one call and restored at once, so other tests
// record nothing.
TEST(ConvertTextToHtml, IsTraced) {
  const int saved = DBG_hist;
  DBG_hist = 1;
  char *out = convert_text_to_html("x");
  DBG_hist = saved;
  std::free(out);
  ASSERT_NE(hist_status, nullptr);
  bool entry = false, exit_line = false;
  for (int k = 0; k < DBG_HIST_LINES; ++k) {
    // The trace is read back from hist_status, and both an entry line and an exit line for the
    // call must be present.
    if (std::strstr(hist_status[k], "convert_text_to_html [2]: {ENTRY")) entry = true;
    if (std::strstr(hist_status[k], "convert_text_to_html [2]: EXIT}")) exit_line = true;
  }
  EXPECT_TRUE(entry);
  EXPECT_TRUE(exit_line);
}

TEST(Htmlize, NullAndEmptyGiveTheDummyPage) {
  EXPECT_EQ(htmlized(nullptr), kEmptyPage);
  EXPECT_EQ(htmlized(""), kEmptyPage);
}

// A message that starts with the exact bytes "<html>" comes back as the same pointer, with no
// unfontizing even when it is asked for. "<HTML>" does not match those bytes, so it is wrapped
// like text.
TEST(Htmlize, FinishedPagePassesThroughEvenWhenUnfontizing) {
  ScopedEnv env("KOVA_UNFONTIZE_HTML", "yes");
  const char *msg = "<html><body><b>bold</b><font size=3>x</font>&nbsp;</body></html>";
  EXPECT_EQ(htmlize(msg), msg);
  const char *upper = "<HTML><body>x</body></HTML>";  // not the exact six bytes: wrapped
  EXPECT_EQ(htmlized(upper), wrapped(upper));
}

// With unfontizing off, a lower-case "ploc:" prefix is removed and the rest is wrapped unchanged.
// "PLOC:" and "file" without a colon are plain text.
TEST(Htmlize, TextIsWrapped) {
  ScopedEnv env("KOVA_UNFONTIZE_HTML", nullptr);
  const struct {
    const char *in;
    std::string want;
  } cases[] = {
      {"ploc:hello <b>x</b>", wrapped("hello <b>x</b>")},
      {"ploc:", wrapped("")},
      {"plain & <i>simple</i>&nbsp;", wrapped("plain & <i>simple</i>&nbsp;")},
      {"PLOC:kept", wrapped("PLOC:kept")},
      {"file", wrapped("file")},
  };
  for (const auto &c : cases) EXPECT_EQ(htmlized(c.in), c.want) << c.in;
}

TEST(Htmlize, UnreadableFileGivesTheDummyPage) {
  TempDir dir;
  // A missing file, an empty path and a folder all give the dummy page.
  for (const std::string &msg :
       {std::string("file:/nonexistent/help.html"), std::string("file:"), "file:" + dir.path()})
    EXPECT_EQ(htmlized(msg.c_str()), kUnreadable) << msg;
}

TEST(Htmlize, FilePicturesResolveAgainstTheFilesFolder) {
  ScopedEnv env("KOVA_UNFONTIZE_HTML", nullptr);
  TempDir dir;
  const std::string body =
      "<html><body><img src=\"a.png\"> <img src=\"http://x.org/b.png\"> "
      "<img src='c.png'> <img src=d.png></body></html>";
  kovatest::write_file(dir.file("page.html"), body);
  const std::string d = dir.path() + "/";
  // Only double-quoted src values gain the file's folder, which is written with a trailing slash.
  // Single-quoted and unquoted values are left as they are.
  const std::string want = "<html><body><img src=\"" + d + "a.png\"> <img src=\"" + d +
                           "http://x.org/b.png\"> <img src='c.png'> <img src=d.png></body></html>";
  EXPECT_EQ(htmlized(("file:" + dir.file("page.html")).c_str()), want);

  // A path without a folder part changes nothing.
  char old[4096];
  // The test moves into the folder so that the bare name resolves, and moves back before
  // comparing, so a failed comparison cannot leave the process elsewhere.
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  const std::string plain = htmlized("file:page.html");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(plain, body);
}

TEST(Htmlize, UnfontizeReplacesFontMarkupWhenAsked) {
  const char *msg =
      "a <b>bold</b>&nbsp;<i>it</i> <font size=2>f</font> <small>s</small> <big>B</big> "
      "<h1>1</h1><h6>6</h6> <tt>t</tt> <em>e</em> <B>caps</B> <b class=x>attr</b>";
  {
    ScopedEnv env("KOVA_UNFONTIZE_HTML", "yes");
    // Here b, i, font, big, h1 to h6, tt and em become u, and attributes are kept, as in <u
    // size=2>. The small tags are dropped around their text, and &nbsp; becomes '.'. Tag names are
    // matched by case, so <B>caps</B> is untouched.
    EXPECT_EQ(htmlized(msg),
              wrapped("a <u>bold</u>.<u>it</u> <u size=2>f</u> s <u>B</u> "
                      "<u>1</u><u>6</u> <u>t</u> <u>e</u> <B>caps</B> <b class=x>attr</u>"));
  }
  {
    ScopedEnv env("KOVA_UNFONTIZE_HTML", "no");
    // Both "no" and an unset variable leave the message as it is.
    EXPECT_EQ(htmlized(msg), wrapped(msg));
  }
  {
    ScopedEnv env("KOVA_UNFONTIZE_HTML", nullptr);
    EXPECT_EQ(htmlized(msg), wrapped(msg));
  }
}

TEST(Htmlize, UnfontizeAppliesToFiles) {
  // The upper-case "YES" switches unfontizing on as well.
  ScopedEnv env("KOVA_UNFONTIZE_HTML", "YES");
  TempDir dir;
  kovatest::write_file(dir.file("p.html"), "<p><b>x</b>&nbsp;y</p>");
  // The file's text is unfontized and returned without the html and body wrapper.
  EXPECT_EQ(htmlized(("file:" + dir.file("p.html")).c_str()), "<p><u>x</u>.y</p>");
}

// Which links the window hands to the browser, opens itself, or refuses.
TEST(LinkKind, TableOfCases) {
  const int web = XHELP_LINK_WEB, local = XHELP_LINK_LOCAL, refused = XHELP_LINK_REFUSED;
  const struct {
    const char *href;
    int kind;
    const char *path;  // for local pages
  } cases[] = {
      {"http://example.org/", web, nullptr},
      {"HTTPS://example.org/a", web, nullptr},
      {"mailto:someone@example.org", web, nullptr},
      {"http://", refused, nullptr},
      {"--renderer-cmd-prefix=touch /tmp/x", refused, nullptr},
      {"-new-window", refused, nullptr},
      {"javascript:alert(1)", refused, nullptr},
      {"JavaScript:alert(1)", refused, nullptr},
      {"data:text/html;base64,PHA+aGk=", refused, nullptr},
      {"ftp://example.org/x", refused, nullptr},
      {"file://elsewhere.example/etc/passwd", refused, nullptr},
      {"file:", refused, nullptr},
      {"", refused, nullptr},
      {"#only-a-place", refused, nullptr},
      {"next.html", local, "next.html"},
      {"next.html#part", local, "next.html"},
      {"sub/dir/page.html", local, "sub/dir/page.html"},
      {"./-dash.html", local, "./-dash.html"},
      {"/abs/page.html", local, "/abs/page.html"},
      {"file:/abs/page.html", local, "/abs/page.html"},
      {"file:///abs/page.html#x", local, "/abs/page.html"},
      {"file://localhost/abs/page.html", local, "/abs/page.html"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.href);
    // The path is set to heap memory only for local links and stays null otherwise. free accepts
    // both cases.
    char *path = nullptr;
    EXPECT_EQ(xhelp_link_kind(c.href, &path), c.kind);
    if (c.path) {
      ASSERT_NE(path, nullptr);
      EXPECT_STREQ(path, c.path);
    } else {
      EXPECT_EQ(path, nullptr);
    }
    std::free(path);
  }
  // A null href with no path pointer is refused, and nothing is written through the pointer.
  EXPECT_EQ(xhelp_link_kind(nullptr, nullptr), refused);
}

TEST(XhelpHeader, CompilesAsC) {
  EXPECT_TRUE(c_header_htmlwin_layout_ok());
  EXPECT_TRUE(c_header_convert_empty_ok());
}

// The callback is kept for old callers and must do nothing: arguments that
// point at a page that can be neither read nor written (any use of them
// would end the test with a fault) are left alone, and nothing is printed.
TEST(RefreshHTMLAtEvent, DoesNothing) {
  // A single page mapped PROT_NONE faults on any read or write. It is passed as the widget and as
  // both data pointers.
  const long page = sysconf(_SC_PAGESIZE);
  void *guard =
      mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, guard);
  // Both streams are captured so the test can show that the callback prints nothing.
  kovatest::capture_stdout();
  kovatest::capture_stderr();
  RefreshHTML_AtEvent(static_cast<Widget>(guard), guard, guard);
  RefreshHTML_AtEvent(nullptr, nullptr, nullptr);
  EXPECT_EQ("", kovatest::captured_stderr());
  EXPECT_EQ("", kovatest::captured_stdout());
  munmap(guard, static_cast<size_t>(page));
}

}  // namespace
