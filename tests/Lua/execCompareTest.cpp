// Compares the instruction listings of this compiler with those of the reference compiler
// (Debian's luac5.1, run as a black box) for sources whose code must come out the same: no
// varargs in nested functions (the reference builds an implicit arg local there) and no folded
// '/', '%' or '^' constants (the reference folds in floating point).
#include "execHarness.h"

#include "support/TempDir.h"

#include "VYK/External/Lua/lstate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <unistd.h>

using namespace ExecTest;

namespace {

const char* const kLuac = "/usr/bin/luac5.1";

bool HaveLuac() { return access(kLuac, X_OK) == 0; }

std::string RunLuac(const std::string& path)
{
    std::string cmd = std::string(kLuac) + " -l -l -p '" + path + "' 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Splits a line at tabs.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(' ');
    size_t e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Brings the reference listing into the form of ListProto.
std::string Canonical(const std::string& listing)
{
    std::istringstream in(listing);
    std::string line, out, section, head;
    while (std::getline(in, line)) {
        if (line.rfind("main <", 0) == 0 || line.rfind("function <", 0) == 0) {
            size_t colon = line.find(':');
            size_t close = line.find('>');
            std::string lines = line.substr(colon + 1, close - colon - 1);
            head = "F <" + lines + ">";
            section.clear();
        } else if (line.find(" param") != std::string::npos && line.find(" slot") != std::string::npos) {
            // "<params>[+] params, <slots> slots, <ups> upvalues, <locals> locals, <k> constants,
            // <p> functions" (singular forms where a count is 1): the numbers in order.
            std::string counts;
            for (size_t p = 0; p < line.size(); p++) {
                if (line[p] >= '0' && line[p] <= '9') {
                    size_t q = p;
                    while (q < line.size() && line[q] >= '0' && line[q] <= '9') q++;
                    counts += " " + line.substr(p, q - p) + (q < line.size() && line[q] == '+' ? "+" : "");
                    p = q;
                }
            }
            out += head + counts + "\n";
        } else if (line.rfind("constants (", 0) == 0) {
            section = "K";
        } else if (line.rfind("locals (", 0) == 0) {
            section = "L";
        } else if (line.rfind("upvalues (", 0) == 0) {
            section = "U";
        } else if (!line.empty() && line[0] == '\t') {
            std::vector<std::string> fields = Fields(line);
            if (fields.size() >= 5 && fields[2].size() > 2 && fields[2][0] == '[') {
                // "\t<pc>\t[<line>]\t<OPNAME>\t<operands>[\t; comment]"
                std::string ln = fields[2].substr(1, fields[2].size() - 2);
                out += "[" + (ln == "-" ? std::string("0") : ln) + "] " + Trim(fields[3]) + " " + Trim(fields[4]) + "\n";
            } else if (!section.empty() && fields.size() >= 3) {
                std::string rest = fields[2];
                for (size_t i = 3; i < fields.size(); i++) rest += " " + fields[i];
                out += section + " " + rest + "\n";
            }
        }
    }
    return out;
}

// The reference lists nested functions after the whole enclosing function; ListProto does the
// same (preorder), so the two texts compare directly.
const char* const kSources[] = {
    // assignments, locals, globals, nil loads
    "local a, b = 1\nlocal c\nx = a\ny, z = b, c\nlocal d, e, f = 1, 2, 3, 4\n",
    "local a; local b\nlocal c, d = 1; local e\na, b = b, a\n",
    "local t = {}\nlocal i = 1\nt[i], i = 20, i + 1\nreturn t, i\n",
    // tables and constructors
    "local t = {1, 2, 3, x = 5, [10] = 6; 'a', f()}\nreturn {}\n",
    "local t = {f(), g()}\nlocal u = {...}\nlocal v = {a = {b = {c = 1}}}\n",
    // arithmetic and folding without / % ^ constants
    "local a = 2 + 3 * 4\nlocal b = -5\nlocal c = a * b - a + 7\nlocal d = -a\nreturn a / b, a % b, a ^ b, #c\n",
    "return 1 + x, x + 1, x - -1, 10 - 4 - 3, -(-3), - - -x\n",
    // comparisons, conditions, logic
    "local a, b = 1, 2\nif a < b then a = nil elseif a == 3 then b = true else a = b end\nreturn a >= b, a ~= b, a <= b, a > b\n",
    "local x = a and b or c\nlocal y = a < b\nlocal z = not a\nlocal w = not (a == b)\nreturn x, y, z, w\n",
    "if not a then b() end\nif a and b then c() end\nif a or b then c() end\nwhile a and not b do a = a - 1 end\n",
    // (Not 'if nil' or 'if false': the reference tests a loaded false there, this compiler jumps.)
    "local v = (a or b) and (c or d)\nlocal u = a == nil\nif 1 then y() end\nif 'str' then z() end\n",
    // loops
    "for i = 1, 10 do x = i end\nfor i = 10, 1, -1 do y = i end\nfor k, v in pairs(t) do z = v end\n",
    "local i = 0\nwhile i < 10 do i = i + 1 if i == 5 then break end end\nrepeat i = i - 1 until i <= 0\n",
    "repeat local x = f() local g = function() return x end until x\n",
    "for i = 1, 3 do local a = i local function g() return a end if i == 2 then break end end\n",
    // calls, methods, strings, concat
    "print('a' .. 'b' .. c, d:e(1, 2), f{1}, g'x', h.i.j(k))\nlocal s = a .. b .. c .. d\n",
    "local function f(x, y) return x + y end\nreturn f(1, 2)\n",
    "function a.b.c:m(x) return self, x end\nfunction g(n) if n > 0 then return g(n - 1) end return 0 end\n",
    // closures and upvalues
    "local a = 1\nlocal function f() a = a + 1 return a end\nlocal function g() local b = a return function() return b + a end end\nreturn f, g\n",
    "local x\ndo local y = 1 x = function() return y end end\nreturn x\n",
    // returns and tail calls
    "return f(1)\n", "return (f(1))\n", "return 1, 2, f()\n", "return ...\n", "local a, b = ... return a, b\n",
    // long strings, escapes and comments
    "local s = [[\nline1\nline2]] -- comment\nlocal t = [==[a]]b]==] --[[ long\ncomment ]] local u = 'q\\tr\\n\\65'\nreturn s, t, u\n",
};

}  // namespace

TEST(ExecCompare, InstructionStreamsMatchTheReferenceCompiler)
{
    if (!HaveLuac()) GTEST_SKIP() << "luac5.1 is not installed";
    TestSupport::TempDir dir;
    ScriptState L;
    int index = 0;
    for (const char* source : kSources) {
        SCOPED_TRACE(source);
        std::string name = "c" + std::to_string(index++) + ".lua";
        dir.Write(name, source);
        std::string expected = Canonical(RunLuac(dir / name));
        ASSERT_EQ(Load(L, source, "@" + name), 0) << CompileError(L, source);
        std::string actual = ListProto(TopProto(L));
        L.L()->top--;
        EXPECT_EQ(expected, actual);
    }
}

TEST(ExecCompare, ConstantOperandsAtTheEndOfTheOperandRangeMatchTheReferenceCompiler)
{
    if (!HaveLuac()) GTEST_SKIP() << "luac5.1 is not installed";
    TestSupport::TempDir dir;
    ScriptState L;
    // nil, true and false become constant operands while the function has at most 255 constants,
    // so the last of them to fit takes index 255; after that they are loaded into registers.
    for (int count : {254, 255, 256}) {
        std::string source = "local t = {";
        for (int i = 0; i < count; i++) source += "'k" + std::to_string(i) + "', ";
        source += "}\nreturn t == nil, t ~= true, t == false\n";
        SCOPED_TRACE(count);
        const std::string name = "k" + std::to_string(count) + ".lua";
        dir.Write(name, source);
        const std::string expected = Canonical(RunLuac(dir / name));
        ASSERT_EQ(Load(L, source, "@" + name), 0) << CompileError(L, source);
        const std::string actual = ListProto(TopProto(L));
        L.L()->top--;
        EXPECT_EQ(expected, actual);
    }
}
