/* sidecat -- catenate files horizontally: output line k is line k of every
 * input, in command-line order, joined by a separator (a space unless
 * "-sep" says otherwise).  One input may be standard input.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "toolio.h"

enum {
  SIDECAT_MAX_FILES = 1024,
  SIDECAT_MAX_SEP = 256, /* the separator holds at most 255 characters */
  SIDECAT_INBUF = 65536,
};

struct SidecatOptions {
  int nfiles;
  long long line; /* 0: every line; n > 0: only output line n */
  char sep[SIDECAT_MAX_SEP];
  size_t seplen;
  const char *names[SIDECAT_MAX_FILES];
};

/* One input, read in large pieces straight from its descriptor. */
struct SidecatInput {
  const char *name;
  int fd; /* -1 once the input has ended and been closed */
  unsigned char *buf;
  size_t pos, len;
};

static const char *const sidecat_help_lines[] = {
    "\n",
    "  %s : catenate files horizontally\n",
    "\n",
    "  Output is sent to stdout, so redirection of output to\n"
    "  a file may be desirable.\n"
    "\n"
    "  Each line of output is the concatination of each current\n"
    "  line from the input files, all on the same line, and\n"
    "  separated by a space.  If different separation is desired,\n"
    "  such as a tab, please use the -sep option.\n"
    "\n"
    "  ** Note that using '-' or 'stdin' for an input file means\n"
    "     to read from stdin.  One such stream is allowed.\n"
    "\n"
    "  Optionos:\n"
    "     -line LINE_NUM : print only line #LINE_NUM (1-based)\n"
    "                      e.g. -line 1   (shows top line)\n"
    "     -sep sep_str   : use sep_str as separation string\n"
    "\n"
    "  Examples:\n"
    "\n"
    "     %s -help\n"
    "     %s file_a file_b\n"
    "     %s file_a file_b file_c > output_file\n"
    "     %s -line 17 file_a file_b file_c > output_file\n"
    "     %s -sep : file_a file_b > output_file\n"
    "     %s -sep '\\t' file_a file_b > output_file\n"
    "     %s -sep ' : ' file_a file_b > output_file\n"
    "     cat file_a | %s -line 27 stdin\n"
    "\n",
};

/* Write `text` with every "%s" replaced by `prog` (taken literally). */
static void put_with_name(const char *text, const char *prog) {
  for (const char *p = text; *p;) {
    const char *mark = strstr(p, "%s");
    if (mark == NULL) {
      fputs(p, stdout);
      return;
    }
    fwrite(p, 1, (size_t)(mark - p), stdout);
    fputs(prog, stdout);
    p = mark + 2;
  }
}

static int show_help(const char *prog) {
  for (const char *text : sidecat_help_lines) put_with_name(text, prog);
  return tool_close_stdout();
}

/* "\t" (backslash, t) becomes a TAB; every other character is kept.
 * Returns 0, or 1 when the result would not fit in 255 characters. */
static int set_separator(SidecatOptions *opt, const char *text) {
  size_t n = 0;
  for (const char *p = text; *p; ++p) {
    if (n >= SIDECAT_MAX_SEP - 1) return 1;
    if (p[0] == '\\' && p[1] == 't') {
      opt->sep[n++] = '\t';
      ++p;
    } else {
      opt->sep[n++] = *p;
    }
  }
  opt->sep[n] = '\0';
  opt->seplen = n;
  return 0;
}

/* Decimal prefix of text, as atoi reads it, held to the range of int. */
static long long line_number(const char *text) {
  long long v = strtoll(text, NULL, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return v;
}

/* Fill opt from the arguments.  Returns -1 to go on, else the exit status. */
static int parse_arguments(int argc, char *argv[], SidecatOptions *opt) {
  opt->nfiles = 0;
  opt->line = 0;
  opt->sep[0] = ' ';
  opt->sep[1] = '\0';
  opt->seplen = 1;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (strncmp(arg, "-sep", 4) == 0) {
      if (i + 1 >= argc) {
        fputs(
            "error: missing argument to '-sep'\n"
            "\n       consider '-help' for more info\n",
            stderr);
        return 1;
      }
      if (set_separator(opt, argv[++i])) {
        fprintf(stderr, "** limit of %d on separator length, sorry!", SIDECAT_MAX_SEP);
        return 1;
      }
    } else if (strcmp(arg, "-line") == 0) {
      if (i + 1 >= argc) {
        fputs("error: missing argument to '-line'\n", stderr);
        return 1;
      }
      opt->line = line_number(argv[++i]);
      if (opt->line < 1) {
        fprintf(stderr, "** -line (%s) should be > 0\n", argv[i]);
        return 1;
      }
    } else {
      if (opt->nfiles >= SIDECAT_MAX_FILES) {
        fprintf(stderr, "** limit of %d files, sorry!", SIDECAT_MAX_FILES);
        return 1;
      }
      opt->names[opt->nfiles++] = arg;
    }
  }
  return -1;
}

static void close_input(SidecatInput *in) {
  if (in->fd > STDIN_FILENO) close(in->fd);
  in->fd = -1;
  free(in->buf);
  in->buf = NULL;
  in->pos = in->len = 0;
}

static void close_inputs(SidecatInput *ins, int n) {
  for (int k = 0; k < n; ++k)
    if (ins[k].fd >= 0) close_input(&ins[k]);
}

/* As many files as the options allow must fit under the descriptor limit. */
static void raise_open_file_limit(void) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  const rlim_t want = SIDECAT_MAX_FILES + 16;
  if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < want) {
    rl.rlim_cur = (rl.rlim_max == RLIM_INFINITY || rl.rlim_max > want) ? want : rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

/* Standard streams that were closed when the program started. */
static int g_closed[3];

/* A closed standard descriptor would be handed to the next file opened,
 * and reading "-" or writing the output would then silently use that
 * file.  Each closed one gets /dev/null as a placeholder and is noted. */
static void hold_closed_standard_fds(void) {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    g_closed[fd] = 1;
    const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) close(got);
  }
}

/* The open failure line, then the system's reason on a line of its own. */
static void report_open_failure(const char *name, const char *why) {
  fprintf(stderr, "error: failed to open %s for reading, exiting...\n", name);
  fprintf(stderr, "** %s: %s\n", name, why);
}

/* Open every input in name order.  Returns 0, or 2 after reporting. */
static int open_inputs(const SidecatOptions *opt, SidecatInput *ins) {
  int have_stdin = 0;
  for (int k = 0; k < opt->nfiles; ++k) {
    const char *name = opt->names[k];
    SidecatInput *in = &ins[k];
    in->name = name;
    in->pos = in->len = 0;
    in->buf = NULL;
    if (strcmp(name, "-") == 0 || strcmp(name, "stdin") == 0) {
      if (have_stdin) {
        fputs("** cannot read stdin more than once\n", stderr);
        close_inputs(ins, k);
        return 2;
      }
      have_stdin = 1;
      if (g_closed[0]) {
        report_open_failure(name, "standard input is closed");
        close_inputs(ins, k);
        return 2;
      }
      in->fd = STDIN_FILENO;
    } else {
      in->fd = open(name, O_RDONLY | O_CLOEXEC);
    }
    const int open_errno = errno;
    if (in->fd >= 0) in->buf = (unsigned char *)malloc(SIDECAT_INBUF);
    if (in->fd < 0 || in->buf == NULL) {
      report_open_failure(name, strerror(in->fd < 0 ? open_errno : ENOMEM));
      if (in->fd >= 0) close_input(in);
      close_inputs(ins, k);
      return 2;
    }
  }
  return 0;
}

/* Refill an input's buffer.  Returns 0 at end of input; a read error is
 * reported, noted in *failed and taken as the end. */
static int refill(SidecatInput *in, int *failed) {
  for (;;) {
    ssize_t got = read(in->fd, in->buf, SIDECAT_INBUF);
    if (got > 0) {
      in->pos = 0;
      in->len = (size_t)got;
      return 1;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      tool_read_error(strcmp(in->name, "-") == 0 ? "stdin" : in->name, errno);
      *failed = 1;
    }
    return 0;
  }
}

struct JoinState {
  int ended_any; /* some input has reached its end */
  int mismatch;  /* a byte came after some input had ended */
  int failed;    /* a read failed */
};

/* Take one line (or the rest of the input) from `in`, writing it when
 * `prints`.  `sep_due`: an earlier input completed a line in this pass.
 * Returns 1 when a newline ended the line, 0 when the input ended. */
static int join_one(SidecatInput *in, const SidecatOptions *opt, int prints, int sep_due,
                    JoinState *st) {
  int first = 1;
  for (;;) {
    if (in->pos == in->len && !refill(in, &st->failed)) return 0;
    const unsigned char *p = in->buf + in->pos;
    const size_t avail = in->len - in->pos;
    const unsigned char *nl = (const unsigned char *)memchr(p, '\n', avail);
    const size_t run = nl ? (size_t)(nl - p) : avail;
    if (run > 0) {
      if (first && sep_due && prints) fwrite_unlocked(opt->sep, 1, opt->seplen, stdout);
      if (st->ended_any) st->mismatch = 1;
      if (prints) fwrite_unlocked(p, 1, run, stdout);
    }
    first = 0;
    if (nl) {
      in->pos += run + 1;
      return 1;
    }
    in->pos = in->len;
  }
}

/* Join the inputs line by line; passes go on past the chosen line until
 * every input has ended, so that the length check covers everything. */
static void join_inputs(const SidecatOptions *opt, SidecatInput *ins, JoinState *st) {
  long long done = 0;
  for (;;) {
    const int prints = opt->line == 0 || opt->line == done + 1;
    int completed = 0;
    for (int k = 0; k < opt->nfiles; ++k) {
      SidecatInput *in = &ins[k];
      if (in->fd < 0) continue;
      if (join_one(in, opt, prints, completed, st)) {
        completed = 1;
      } else {
        close_input(in);
        st->ended_any = 1;
      }
    }
    if (!completed) return;
    if (prints) putc_unlocked('\n', stdout);
    ++done;
  }
}

int main(int argc, char *argv[]) {
  if (argc < 2 || strncmp(argv[1], "-h", 2) == 0) return show_help(argv[0] ? argv[0] : "sidecat");

  static SidecatOptions opt;
  const int status = parse_arguments(argc, argv, &opt);
  if (status >= 0) return status;

  hold_closed_standard_fds();
  if (g_closed[1]) {
    fputs("** standard output is closed\n", stderr);
    return 1;
  }
  static SidecatInput ins[SIDECAT_MAX_FILES];
  raise_open_file_limit();
  if (open_inputs(&opt, ins)) return 2;

  static char outbuf[1 << 16];
  setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
  JoinState st = {0, 0, 0};
  join_inputs(&opt, ins, &st);
  close_inputs(ins, opt.nfiles);

  if (st.mismatch) fputs("** warning: file lengths do not match\n", stderr);
  int rc = st.failed ? 2 : 0;
  if (tool_close_stdout()) rc = 1;
  return rc;
}
