// String, StringBuffer, the temporary chain, the value classes, Exception and StringTokenizer.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestLog.h"
#include "ThrownMessage.h"
#include "core/Exception.h"
#include "core/Object.h"
#include "core/String.h"
#include "core/StringBuffer.h"
#include "core/StringTokenizer.h"

namespace {

// Checks the string classes mainly through their ownership rules. Adding to the sentinel
// String::tmp creates a heap String marked temporary, further additions extend that same object,
// and a sink such as a String constructor, assignment, take, another String's addition or an
// Exception consumes it. Strings from substring, replace, valueOf and toString are unmarked and
// belong to the caller, who deletes them. This helper copies by length, so comparisons do not
// depend on the cached C string. Tests that expect log lines start the capture first and
// unregister the sink at the end.
std::string text(const String& s) {
    return std::string(s.cStr(), s.length());
}

using zaftest::thrownMessage;

TEST(CoreStringChain, SentinelMakesOneTemporaryAndStaysEmpty) {
    // The result is a reference to a heap object, so a chain that no sink consumes must be freed
    // by hand, as below.
    String& a = String::tmp + 'a';
    EXPECT_NE(&a, &String::tmp);
    EXPECT_TRUE(a.isTemporary());
    EXPECT_EQ(text(a), "a");
    EXPECT_EQ(String::tmp.length(), 0);
    EXPECT_FALSE(String::tmp.isTemporary());
    String::free(a);

    size_t five = 5;
    // The operand types differ on purpose, so that the char, int, long, long long, size_t and
    // unsigned forms are all exercised. 4000000000 would turn negative if it went through an int,
    // and a null C string becomes "<null>".
    String& chain = String::tmp + "Connection " + 7 + " accepted " + -3LL + ' ' + five + " " + -2L + " " +
                    4000000000U + " " + static_cast<const char*>(nullptr);
    EXPECT_TRUE(chain.isTemporary());
    EXPECT_EQ(text(chain), "Connection 7 accepted -3 5 -2 4000000000 <null>");
    String::free(chain);
    EXPECT_EQ(String::tmp.length(), 0);
}

TEST(CoreStringChain, AppendOnOrdinaryStringChangesItInPlace) {
    String s("x");
    // Fetched before the change so that a cached C string exists and the append has something to
    // invalidate.
    const char* before = s.cStr();
    EXPECT_STREQ(before, "x");
    // On a String other than the sentinel, + edits the left operand and returns it, so this line
    // changes s itself.
    String& r = s + "y" + 1;
    EXPECT_EQ(&r, &s);
    EXPECT_FALSE(s.isTemporary());
    EXPECT_EQ(text(s), "xy1");  // the cached C string followed the change
    const char* cached = s.cStr();
    // Without a change in between, repeated calls return the same pointer.
    EXPECT_EQ(cached, s.cStr());
}

TEST(CoreStringChain, SinksTakeTemporariesAndCopyOthers) {
    String plain("kept");

    String fromTemporary = String::tmp + "taken";  // the temporary is deleted (the leak check sees it)
    EXPECT_EQ(text(fromTemporary), "taken");
    EXPECT_FALSE(fromTemporary.isTemporary());

    String fromPlain = plain;
    EXPECT_EQ(text(fromPlain), "kept");
    EXPECT_EQ(text(plain), "kept");

    String assigned("old");
    assigned = String::tmp + "new";
    EXPECT_EQ(text(assigned), "new");
    // Here take empties and deletes the temporary; with an ordinary String, as below, it copies
    // and leaves the source alone.
    assigned.take(String::tmp + "taken too");
    EXPECT_EQ(text(assigned), "taken too");
    assigned.take(plain);  // not temporary: copied, left alone
    EXPECT_EQ(text(assigned), "kept");
    EXPECT_EQ(text(plain), "kept");

    // A temporary appended to another String is consumed; appendTemporary on the sentinel hands
    // the temporary itself back.
    String joined("a");
    // The result is not used because + has already changed joined: "a" gains "b" from the consumed
    // temporary and then a copy of "kept".
    joined + (String::tmp + "b") + plain;
    EXPECT_EQ(text(joined), "abkept");
    String& t = String::tmp + "c";
    EXPECT_EQ(&String::tmp.appendTemporary(t), &t);
    // The sentinel did not consume t, so it is still alive here; this call does consume it, and t
    // must not be used afterwards.
    joined.appendTemporary(t);
    EXPECT_EQ(text(joined), "abkeptc");

    Exception e(String::tmp + "portNo" + " does not exist");
    EXPECT_STREQ(e.getMessage(), "portNo does not exist");
    EXPECT_EQ(e.link.length(), 0);
    const String fixed("fixed text");
    Exception copied(fixed);
    EXPECT_STREQ(copied.getMessage(), "fixed text");
    // Both arguments are temporaries, and the Exception takes over the message and the link.
    Exception linked(String::tmp + "no cdrecord", String::tmp + "/config/tools.html#" + "cdrecord");
    EXPECT_EQ(text(linked.link), "/config/tools.html#cdrecord");
}

TEST(CoreStringChain, FreeLogsNonTemporaryAndIgnoresNull) {
    coretest::startCapture();
    String::free(nullptr);
    EXPECT_TRUE(coretest::captured().empty());

    String s("still here");
    // An ordinary String is refused with a level 1 log line and stays usable, because its real
    // owner will still destroy it.
    String::free(s);
    EXPECT_EQ(text(s), "still here");
    auto lines = coretest::captured();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 1);
    EXPECT_EQ(lines[0].text, "String::free: non-tmp string: <still here>");

    // A true temporary is deleted silently, so the count of captured lines stays at 1.
    String::free(String::tmp + "gone");
    EXPECT_EQ(coretest::captured().size(), 1u);
    registerCoreLogSink(nullptr);
}

TEST(CoreStringChain, DestroyingTwiceIsRefusedAndLogged) {
    coretest::startCapture();
    // Raw storage keeps the compiler from adding a destructor call of its own at the end of the
    // scope, so the two explicit calls are the only ones.
    alignas(String) unsigned char storage[sizeof(String)];
    String* s = new (storage) String("once");
    EXPECT_TRUE(s->isValid());
    s->~String();
    EXPECT_FALSE(s->isValid());
    s->~String();
    auto lines = coretest::captured();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "tried to free invalid String");
    registerCoreLogSink(nullptr);
}

TEST(CoreString, SearchAndCompare) {
    struct Case {
        const char* text;
        const char* needle;
        int from;
        int index;
    };
    // An empty needle matches at the start index as long as that lies inside the text: 4 gives 4
    // in "hello", 5 gives -1, and so does 0 in an empty text. A negative start counts as 0.
    const Case cases[] = {
        {"hello", "", 0, 0},   {"hello", "", 4, 4},   {"hello", "", 5, -1},       {"hello", "l", 0, 2},
        {"hello", "l", 3, 3},  {"hello", "l", 4, -1}, {"hello", "lo", 0, 3},      {"hello", "x", 0, -1},
        {"hello", "h", -3, 0}, {"", "", 0, -1},       {"hello", "hello!", 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(String(c.text).indexOf(c.needle, c.from), c.index)
            << c.text << " / " << c.needle << " / " << c.from;
    }
    String s("a/b/c");
    EXPECT_EQ(s.lastIndexOf("/"), 3);
    EXPECT_EQ(s.lastIndexOf("x"), -1);
    // The needle is one character longer than the text, so there is no position to try.
    EXPECT_EQ(s.lastIndexOf("a/b/c/"), -1);

    EXPECT_TRUE(s.startsWith("a/b"));
    EXPECT_TRUE(s.startsWith("a/b/c"));
    EXPECT_FALSE(s.startsWith("a/b/c/"));
    EXPECT_TRUE(s.endsWith(""));
    EXPECT_TRUE(s.endsWith("b/c"));
    EXPECT_FALSE(s.endsWith("xa/b/c"));
    EXPECT_TRUE(s.equals("a/b/c"));
    EXPECT_FALSE(s.equals("a/b"));
    EXPECT_FALSE(s.equals("a/b/c/"));
    EXPECT_TRUE(s.equals(String("a/b/c")));
    // Null compares as not equal instead of as an error; the cast selects the C string overload.
    EXPECT_FALSE(s.equals(static_cast<const char*>(nullptr)));

    String cmd("newSession");
    EXPECT_TRUE(cmd.equalsIgnoreCase("NEWSESSION"));
    EXPECT_FALSE(cmd.equalsIgnoreCase("newSessio"));
    EXPECT_EQ(cmd.compareToIgnoreCase("NEWSESSION"), 0);
    // Ordering ignores case: "newSession" sorts before "OPEN" since n comes before o, and after
    // "login".
    EXPECT_LT(cmd.compareToIgnoreCase("OPEN"), 0);
    EXPECT_GT(cmd.compareToIgnoreCase("login"), 0);
}

TEST(CoreString, HighBytesSurviveEveryPath) {
    const char raw[] = {'M', static_cast<char>(0xE4), 'r', 'z', static_cast<char>(0xE9), '\0'};
    String s(raw);
    EXPECT_EQ(s.length(), 5);
    // 0xE4 is 228 as an unsigned byte and -28 as a signed char; the stored value is -28.
    EXPECT_EQ(s.charAt(1), static_cast<signed char>(0xE4));  // stored sign-extended
    EXPECT_STREQ(s.cStr(), raw);
    String* upper = s.toUpperCase();
    // Only the ASCII letters r and z change. The bytes 0xE4 and 0xE9 stay as they are, whatever
    // letters they stand for in some encoding.
    const char upperRaw[] = {'M', static_cast<char>(0xE4), 'R', 'Z', static_cast<char>(0xE9), '\0'};
    EXPECT_STREQ(upper->cStr(), upperRaw);
    EXPECT_TRUE(s.equalsIgnoreCase(upperRaw));
    EXPECT_EQ(s.indexOf("\xE9"), 4);
    delete upper;

    StringBuffer b("x");
    // Passed as the int 228 and stored as -28; otherwise it would not equal the same byte read
    // from a C string.
    b.setCharAt(0, 0xE4);  // an unsigned byte value is normalised like a char
    EXPECT_EQ(b.charAt(0), static_cast<signed char>(0xE4));
    EXPECT_TRUE(b.equals("\xE4"));
}

TEST(CoreString, UnchangingStringIsReadFromManyThreads) {
    // The C string is built on the first cStr call, so even readers of a const String compete to
    // install the cache.
    const String shared("/var/spool/ZAFserver");
    // Sized up front so that each thread writes its own element and no lock is needed.
    std::vector<const char*> seen(8);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < seen.size(); i++) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run.
        readers.emplace_back([&, i] { seen[i] = shared.cStr(); });
    }
    for (auto& r : readers) r.join();
    for (const char* p : seen) {
        EXPECT_EQ(p, shared.cStr());  // one cache, the losers' copies were dropped
        EXPECT_STREQ(p, "/var/spool/ZAFserver");
    }
}

TEST(CoreString, NewStringsAreOwnedAndNotTemporary) {
    String s("a.b.c");
    // INT_MIN and LLONG_MIN have no positive counterpart in their own type, so a conversion that
    // simply negated its argument would overflow.
    String* parts[] = {
        s.substring(2),       s.substring(0, 1),        s.replace('.', '/'),        String::valueOf(0),
        String::valueOf(-17), String::valueOf(INT_MIN), String::valueOf(LLONG_MIN), s.toString()};
    const char* expected[] = {"b.c",  "a", "a/b/c", "0", "-17", "-2147483648", "-9223372036854775808",
                              "a.b.c"};
    for (size_t i = 0; i < sizeof parts / sizeof parts[0]; i++) {
        EXPECT_EQ(text(*parts[i]), expected[i]);
        EXPECT_FALSE(parts[i]->isTemporary());
        delete parts[i];
    }
    EXPECT_EQ(text(s), "a.b.c");
    EXPECT_EQ(text(String(static_cast<const char*>(nullptr))), "<null>");
}

TEST(CoreString, IndexErrorsNameTheRange) {
    String s("hello");
    // The delete matters only if the call wrongly succeeds; then the result is freed and the
    // comparison fails.
    EXPECT_EQ(thrownMessage([&] { delete s.substring(2, 1); }),
              "StringBuffer::substring: beginIndex = 2, endIndex = 1, len = 5");
    // The one-argument form uses the length as its end, which is why endIndex reads 5.
    EXPECT_EQ(thrownMessage([&] { delete s.substring(-1); }),
              "StringBuffer::substring: beginIndex = -1, endIndex = 5, len = 5");
    EXPECT_EQ(thrownMessage([&] { delete s.substring(0, 6); }),
              "StringBuffer::substring: beginIndex = 0, endIndex = 6, len = 5");
    EXPECT_EQ(thrownMessage([&] { s.charAt(5); }), "StringBuffer::charAt: index = 5, len = 5");
    EXPECT_EQ(thrownMessage([&] { s.charAt(-1); }), "StringBuffer::charAt: index = -1, len = 5");
    StringBuffer b("abc");
    EXPECT_EQ(thrownMessage([&] { b.setCharAt(3, 'x'); }), "StringBuffer::setCharAt: index = 3, len = 3");
    // Inserting at index 3, the length, would be an append and is allowed, so 4 is the first
    // refused index. For setCharAt above, 3 is already too far.
    EXPECT_EQ(thrownMessage([&] { b.insert(4, "x"); }), "StringBuffer::insert: index = 4, len = 3");
    EXPECT_EQ(thrownMessage([&] { b.remove(2, 4); }),
              "StringBuffer::remove: beginIndex = 2, endIndex = 4, len = 3");
    EXPECT_TRUE(b.equals("abc"));  // failures change nothing
}

TEST(CoreStringBuffer, EditsAndGrowth) {
    // Starts without room and grows in steps of 8, so ten characters need two steps, 16.
    StringBuffer b(0, 8);
    b.insert(0, "0123456789");
    EXPECT_EQ(b.capacity(), 16);  // grown by whole increments
    // The argument is extra room on top of the length: 10 + 6 fits into 16, while 10 + 7 needs 17
    // and grows to 24.
    b.ensureCapacity(6);
    EXPECT_EQ(b.capacity(), 16);  // room enough already
    b.ensureCapacity(7);
    EXPECT_EQ(b.capacity(), 24);
    b.insert(0, 'x');
    b.insert(b.length(), -12);
    b.insert(1, 1234567890123LL);
    // The last argument limits the insert to the first two characters, "ab", which land between
    // the 1 and the 2 of the long number.
    b.insert(2, "abcdef", 2);
    std::string expect = "x1ab2345678901230123456789-12";
    ASSERT_EQ(b.length(), static_cast<int>(expect.size()));
    std::vector<char> bytes(b.length() + 1);
    b.getBytes(bytes.data());
    EXPECT_EQ(std::string(bytes.data()), expect);
    // Drops the 16 characters "x1ab234567890123" and leaves "0123456789-12".
    b.remove(0, 16);
    // Source and target are one object, so growing or shifting the buffer must not lose the text
    // being copied.
    b.insert(b.length(), b);  // appending itself
    EXPECT_TRUE(b.equals("0123456789-120123456789-12"));

    StringBuffer* part = b.substring(10, 13);
    EXPECT_TRUE(part->equals("-12"));
    // The part gets the default increment, not the 8 of the buffer it was cut from.
    EXPECT_EQ(part->increment(), 16);
    StringBuffer copy(part);  // takes over and deletes part
    EXPECT_TRUE(copy.equals("-12"));
}

TEST(CoreStringBuffer, CounterWarningEveryHundredMore) {
    coretest::startCapture();
    // The counters span the whole process and other buffers may exist, so the checks work with
    // differences.
    int before = StringBuffer::existingCount();
    long long createdBefore = StringBuffer::createdCount();
    std::vector<StringBuffer*> many;
    // With a warning per hundred, 250 more buffers cross at least two hundreds wherever the count
    // started.
    for (int i = 0; i < 250; i++) many.push_back(new StringBuffer());
    EXPECT_EQ(StringBuffer::existingCount(), before + 250);
    EXPECT_EQ(StringBuffer::createdCount(), createdBefore + 250);
    auto lines = coretest::captured();
    ASSERT_GE(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, 1);
        EXPECT_EQ(line.text.rfind("StringBuffer: no = ", 0), 0u) << line.text;
        EXPECT_NE(line.text.find(" existing = "), std::string::npos);
    }
    for (StringBuffer* b : many) delete b;
    EXPECT_EQ(StringBuffer::existingCount(), before);
    registerCoreLogSink(nullptr);
}

TEST(CoreValues, InstanceOfAndText) {
    Integer i(-42);
    Boolean yes(true), no(false);
    String s("x");
    struct Case {
        Object* object;
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {&i, "Integer", "-42"}, {&yes, "Boolean", "true"}, {&no, "Boolean", "false"}, {&s, "String", "x"}};
    const char* names[] = {"Integer", "Boolean", "String"};
    for (const Case& c : cases) {
        EXPECT_TRUE(c.object->instanceOf("Object"));
        // Of the three names just the object's own may match; "Object" is checked separately
        // because it holds for each of them.
        for (const char* name : names)
            EXPECT_EQ(c.object->instanceOf(name), strcmp(name, c.name) == 0) << name;
        String* t = c.object->toString();
        EXPECT_EQ(text(*t), c.text);
        delete t;
    }
}

TEST(CoreException, FormattingIsCutAndGuardOwns) {
    std::string longArg(5000, 'x');
    Exception e("%s", longArg.c_str());
    // The text is cut so that 4095 characters and the closing NUL make 4096 bytes.
    EXPECT_EQ(strlen(e.getMessage()), 4095u);
    EXPECT_EQ(thrownMessage([] { throw new Exception("invalid integer <%s> %d", "x1", 7); }),
              "invalid integer <x1> 7");

    Exception* handed = nullptr;
    try {
        try {
            throw new Exception("inner");
        } catch (Exception* raw) {
            // release must come before the guard is destroyed: unwinding runs its destructor,
            // which would delete the exception being thrown.
            ExceptionGuard g(raw);
            throw g.release();  // rethrown, not deleted
        }
    } catch (Exception* raw) {
        handed = raw;
    }
    ASSERT_NE(handed, nullptr);
    // The pointer carried out of the handler gets its final owner here and is deleted when the
    // test ends.
    ExceptionGuard owner(handed);
    EXPECT_STREQ(owner->getMessage(), "inner");
}

TEST(CoreTokenizer, TokensDelimitersAndEnd) {
    // Runs of delimiters count as one, and those at either end produce no empty tokens, so just
    // two tokens come out.
    StringTokenizer t("  login  alice,secret ", " ");
    char* first = t.nextToken();
    EXPECT_STREQ(first, "login");
    EXPECT_STREQ(t.nextToken(), "alice,secret");
    EXPECT_STREQ(first, "login");  // earlier tokens stay valid
    EXPECT_FALSE(t.hasMoreTokens());
    EXPECT_EQ(thrownMessage([&] { t.nextToken(); }), "NoSuchElementException");

    StringTokenizer u("a=b,c", "=");
    EXPECT_STREQ(u.nextToken(), "a");
    // The first token stopped in front of the "=", which was not skipped yet. With the set now
    // ",", it becomes part of "=b".
    EXPECT_STREQ(u.nextToken(","), "=b");  // replaces the set; the old delimiter now belongs to the token
    EXPECT_STREQ(u.nextToken(""), "c");    // keeps it
    EXPECT_FALSE(u.hasMoreTokens());

    const char* onlyDelimiters[] = {"", " \t ", ",,,"};
    for (const char* input : onlyDelimiters) {
        StringTokenizer d(input, " \t,");
        bool thrown = false;
        // Caught by its exact type here, because thrownMessage would show the message but not that
        // the subclass was thrown.
        try {
            d.nextToken();
        } catch (NoSuchElementException* raw) {
            ExceptionGuardT<NoSuchElementException> g(raw);
            thrown = true;
        }
        EXPECT_TRUE(thrown) << "<" << input << ">";
    }
    // Caught as a plain Exception too, so a loop that only knows Exception still frees it.
    StringTokenizer e("", " ");
    EXPECT_EQ(thrownMessage([&] { e.nextToken(); }), "NoSuchElementException");
}

}  // namespace
