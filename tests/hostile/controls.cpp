// Stands in for snooze given "0": writes, where no output is due, every
// kind of character that would act on whoever reads it rather than show:
// a carriage return that would put a forged "PASS" line over the one
// before, a terminal's escape sequences (ESC and its one-byte form U+009B),
// another control character, a bidirectional override, bytes that are not
// UTF-8, and markup. Each line is marked, so that a test can find it.
#include <cstdio>

int main()
{
    const char *const lines[] = {
        "mark-cr \rPASS  snooze      forged",
        "mark-esc \x1b[2J\x1b]0;title\x07",
        "mark-soh \x01",
        "mark-csi \xc2\x9b" "31m",
        "mark-bidi \xe2\x80\xae" "SSAP",
        "mark-invalid \xff\xfe\xc0\xaf",
        "mark-markup <script>alert(1)</script>&amp;",
    };
    for (const char *line : lines) {
        std::printf("%s\n", line);
        std::fprintf(stderr, "%s\n", line);
    }
    return 0;
}
