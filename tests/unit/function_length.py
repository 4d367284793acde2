"""No function of the product code is longer than a reader can hold: a brace-counting scan of
every source and header in the parts' folders fails, naming the file, the line and the length,
on a function body of more than LIMIT lines. Comments, strings and preprocessor lines are
skipped; a brace that opens after a parenthesised signature at namespace or class level starts
a function, and its length runs from that line to the closing brace's."""

import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PARTS = ("container", "pack", "ui", "builder", "extractor", "cli")
SOURCES = (".h", ".cpp")
LIMIT = 80

# Functions allowed to be longer, by "path:name", each with its reason. An entry that no
# longer names a long function is a fault too, so that the list shrinks with the code.
EXCEPTIONS = {}

CONTAINERS = re.compile(r'\b(namespace|class|struct|union|enum)\b|\bextern\s*"C"')
# The end of a signature: ")" and its qualifiers, or a constructor's list of initialisers.
SIGNATURE_END = re.compile(r"\)\s*(const|override|noexcept|final|->\s*[\w:<>]+|\s)*$")
INITIALISED = re.compile(r"\)\s*:.*[)}]$", re.S)
NAME = re.compile(r"([A-Za-z_~][A-Za-z_0-9:~]*(?:\s*operator\s*\S+?)?)\s*\($")


def code_only(text):
    """The text with comments, string and character literals and preprocessor lines blanked
    (newlines kept, so that line numbers stay)."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append("\n")
                    i += 2
                    continue
                i += 1
            continue
        if c == "\n":
            line_start = True
            out.append(c)
            i += 1
            continue
        if c in " \t":
            out.append(c)
            i += 1
            continue
        line_start = False
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
            continue
        m = re.match(r'R"([^(]*)\(', text[i:i + 20]) if c == "R" else None
        if m and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = ")" + m.group(1) + '"'
            end = text.find(close, i + len(m.group(0)))
            end = n if end < 0 else end + len(close)
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
            continue
        if c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def functions(text):
    """[(name, first line, number of lines)] of every function body in the text."""
    code = code_only(text)
    found = []
    stack = []  # per open brace: "container", "function" or "block"
    head_start = 0  # where the text in front of the next brace at this level starts
    line = 1
    opened = []  # per open brace: (line, name) for functions
    for i, c in enumerate(code):
        if c == "\n":
            line += 1
        elif c == "{":
            inside = any(kind == "function" for kind in stack)
            head = re.sub(r"^((public|private|protected)\s*:\s*)+", "", code[head_start:i].strip())
            kind = "block"
            name = None
            if not inside and re.search(r"\)\s*:[^;]*[\w>]$", head) and \
                    not CONTAINERS.search(head):
                # A member's brace initialiser in a constructor's list: part of the signature.
                stack.append("initialiser")
                opened.append((line, None))
                continue
            if not inside:
                if CONTAINERS.search(head) and "(" not in head.split("=")[0].split(":")[0]:
                    kind = "container"
                elif SIGNATURE_END.search(head) or INITIALISED.search(head):
                    signature = head
                    # A constructor's initialisers: the name is in front of the " : ".
                    depth = 0
                    cut = len(signature)
                    for k, ch in enumerate(signature):
                        if ch == "(":
                            depth += 1
                        elif ch == ")":
                            depth -= 1
                        elif depth == 0 and ch == ":" and signature[k:k + 2] != "::" and \
                                signature[k - 1:k + 1] != "::":
                            cut = k
                            break
                    signature = signature[:cut]
                    paren = signature.find("(")
                    m = NAME.search(signature[:paren + 1]) if paren >= 0 else None
                    if m and "=" not in signature[:paren]:
                        kind = "function"
                        name = m.group(1).split("::")[-1]
            stack.append(kind)
            opened.append((line, name))
            head_start = i + 1
        elif c == "}":
            if stack:
                kind = stack.pop()
                start, name = opened.pop()
                if kind == "function":
                    found.append((name, start, line - start + 1))
                if kind == "initialiser":
                    continue
            head_start = i + 1
        elif c == ";":
            head_start = i + 1
    return found


def long_functions(files):
    """files: {relative path: text}. {"path:name": (line, length)} over LIMIT."""
    long = {}
    for path, text in sorted(files.items()):
        for name, start, length in functions(text):
            if length > LIMIT:
                long["%s:%s" % (path, name)] = (start, length)
    return long


def faults_of(files, exceptions):
    faults = []
    long = long_functions(files)
    for key, (start, length) in sorted(long.items()):
        if key not in exceptions:
            path, name = key.split(":")
            faults.append("%s:%d: %s is %d lines (at most %d)" % (path, start, name, length, LIMIT))
    for key in sorted(exceptions):
        if key not in long:
            faults.append("%s: no longer over %d lines; take it off the exceptions" % (key, LIMIT))
    return faults


def product_files():
    files = {}
    for part in PARTS:
        for path in sorted((ROOT / part).rglob("*")):
            if path.suffix in SOURCES and path.is_file():
                files[str(path.relative_to(ROOT))] = path.read_text(encoding="utf-8",
                                                                   errors="replace")
    return files


def body(lines):
    return "\n".join("  x = %d;" % k for k in range(lines))


class ScanTest(unittest.TestCase):
    def test_lengths_of_the_shapes_a_source_holds(self):
        text = "\n".join([
            "namespace qrv {",                      # 1
            "namespace {",                          # 2
            "struct Slot { int a; };",              # 3: no function
            "constexpr Slot kSlots[] = {",          # 4: data
            "  {1}, {2},",
            "};",
            "int Short(int a) {",                   # 7
            "  if (a) { return 1; }",
            "  return 0;",
            "}",                                    # 10
            "}  // namespace",
            "class Report : public Base {",         # 12
            " public:",
            "  Report(int a, int b) : a_(a), b_{b} {",  # 14
            "  }",                                  # 15
            "  void Copied(uint64_t n) const override {",  # 16
            "    auto f = [](int x) { return x; };",
            '    const char* s = "{ not a brace";',
            "    // } nor this",
            "    /* { */",
            "  }",                                  # 21
            "};",
            "extern \"C\" void Entry() {",            # 23
            "}",                                    # 24
            "}  // namespace qrv",
        ])
        self.assertEqual(functions(text),
                         [("Short", 7, 4), ("Report", 14, 2), ("Copied", 16, 6), ("Entry", 23, 2)])

    def test_a_function_over_the_limit_is_named_with_its_line_and_length(self):
        for lines, faults in ((LIMIT - 2, []),
                              (LIMIT - 1, ["cli/a.cpp:2: Long is %d lines (at most %d)"
                                           % (LIMIT + 1, LIMIT)])):
            files = {"cli/a.cpp": "\nvoid Long() {\n" + body(lines) + "\n}\n"}
            self.assertEqual(faults_of(files, {}), faults, lines)

    def test_an_exception_is_allowed_and_a_stale_one_is_a_fault(self):
        files = {"cli/a.cpp": "void Long() {\n" + body(LIMIT + 5) + "\n}\n"}
        self.assertEqual(faults_of(files, {"cli/a.cpp:Long": "reason"}), [])
        self.assertEqual(faults_of({"cli/a.cpp": "void Long() {\n}\n"}, {"cli/a.cpp:Long": "r"}),
                         ["cli/a.cpp:Long: no longer over %d lines; take it off the exceptions"
                          % LIMIT])

    def test_the_product_code_holds_no_long_function(self):
        faults = faults_of(product_files(), EXCEPTIONS)
        self.assertEqual(faults, [], "\n" + "\n".join(faults))


if __name__ == "__main__":
    unittest.main()
