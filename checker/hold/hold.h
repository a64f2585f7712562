/*
 * The hold protocol: how a check asks for faults and hold points, and how
 * the processes it holds answer, in one place for its parties: the fault
 * library (checker/fault/fault.cpp, loaded into the program's processes,
 * for faults alone), the kernel's holds (checker/harness/notify.cpp, in
 * the check's own process) and the exploration
 * (checker/harness/explore.cpp).
 *
 * Plain C, so that the fault library, which carries no C++ runtime into
 * the program, includes it too. Nothing here allocates, takes a lock or
 * calls the C library but for its string functions (strlen, memcpy, ...):
 * the library formats its lines inside a signal's handler too.
 *
 * A hold point, and an order of them ("order:" in a report, --replay on
 * the command line), in one grammar:
 *   point   ROLE held before|after CALL#N
 *   order   points separated by ';' (written "; "), at most HOLD_MAX_POINTS
 * ROLE is parent (the program started), childK (the child of its K-th
 * fork), childK.J further down; N counts CALL in that process from 1.
 *
 * The log of a held run, one line per event, each written at once:
 *   PID ROLE CALL#N SIGNAL        a call counted (SIGNAL: the one it is for, or -1)
 *   PID ROLE held before|after CALL#N
 *   PID ROLE released
 *   PID ROLE interrupted          a signal was handled while it was held
 *   PID ROLE alarm-at MS          an alarm armed to ring at MS (CLOCK_MONOTONIC), 0 when cleared
 * The kernel's holds keep it in memory (HoldBoard).
 */
#ifndef SIGNALS_HOLD_H
#define SIGNALS_HOLD_H

#include <stddef.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What a check gives the fault library, in the program's environment (the
 * meaning of each: the top of checker/fault/fault.cpp). */
#define FAULT_CALL_VARIABLE "FAULT_CALL"
#define FAULT_NTH_VARIABLE "FAULT_NTH"
#define FAULT_SIGNAL_VARIABLE "FAULT_SIGNAL"
#define FAULT_ERRNO_VARIABLE "FAULT_ERRNO"
#define FAULT_DELAY_VARIABLE "FAULT_DELAY_MS"
#define FAULT_PROCESS_VARIABLE "FAULT_PROCESS"
#define FAULT_MARK_VARIABLE "FAULT_MARK"
#define FAULT_RECORD_VARIABLE "FAULT_RECORD"
#define FAULT_STARTUP_VARIABLE "FAULT_STARTUP"
#define FAULT_STARTUP_LOG_VARIABLE "FAULT_STARTUP_LOG"

#define HOLD_MAX_POINTS 8
#define HOLD_NAME_SIZE 32 /* a role or a call's name, with its terminating 0 */
#define HOLD_MAX_NTH 100000

struct hold_point {
    char role[HOLD_NAME_SIZE];
    int after; /* held after the call, else before */
    char call[HOLD_NAME_SIZE];
    int nth;
};

enum hold_event { HOLD_CALL, HOLD_HELD, HOLD_RELEASED, HOLD_INTERRUPTED, HOLD_ALARM };

/* A line of the log. `point` is the process's own role, the call and its
 * number, and, for HOLD_HELD, before or after it. */
struct hold_line {
    long pid;
    enum hold_event event;
    struct hold_point point;
    int sig;      /* HOLD_CALL: the signal the call is for, or -1 */
    long long at; /* HOLD_ALARM */
};

/* Text built in a fixed buffer, always terminated; what does not fit is
 * left out. */
struct hold_text {
    char data[1024];
    size_t size;
};

static inline void hold_clear(struct hold_text *text)
{
    text->size = 0;
    text->data[0] = '\0';
}

static inline void hold_add(struct hold_text *text, const char *words)
{
    while (*words != '\0' && text->size + 1 < sizeof text->data)
        text->data[text->size++] = *words++;
    text->data[text->size] = '\0';
}

static inline void hold_add_number(struct hold_text *text, long long value)
{
    char digits[24];
    int n = 0;
    unsigned long long magnitude = value < 0 ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        hold_add(text, "-");
    while (n > 0 && text->size + 1 < sizeof text->data)
        text->data[text->size++] = digits[--n];
    text->data[text->size] = '\0';
}

/* "child1 held after kill#1" */
static inline void hold_add_point(struct hold_text *text, const struct hold_point *point)
{
    hold_add(text, point->role);
    hold_add(text, point->after ? " held after " : " held before ");
    hold_add(text, point->call);
    hold_add(text, "#");
    hold_add_number(text, point->nth);
}

/* "child1 held after kill#1; parent held before sigsuspend#1" */
static inline void hold_add_order(struct hold_text *text, const struct hold_point *points, int count)
{
    int i;
    for (i = 0; i < count; ++i) {
        if (i > 0)
            hold_add(text, "; ");
        hold_add_point(text, &points[i]);
    }
}

/* A line of the log, with its newline. */
static inline void hold_add_line(struct hold_text *text, const struct hold_line *line)
{
    hold_add_number(text, line->pid);
    hold_add(text, " ");
    hold_add(text, line->point.role);
    switch (line->event) {
    case HOLD_CALL:
        hold_add(text, " ");
        hold_add(text, line->point.call);
        hold_add(text, "#");
        hold_add_number(text, line->point.nth);
        hold_add(text, " ");
        hold_add_number(text, line->sig);
        break;
    case HOLD_HELD:
        hold_add(text, line->point.after ? " held after " : " held before ");
        hold_add(text, line->point.call);
        hold_add(text, "#");
        hold_add_number(text, line->point.nth);
        break;
    case HOLD_RELEASED:
        hold_add(text, " released");
        break;
    case HOLD_INTERRUPTED:
        hold_add(text, " interrupted");
        break;
    case HOLD_ALARM:
        hold_add(text, " alarm-at ");
        hold_add_number(text, line->at);
        break;
    }
    hold_add(text, "\n");
}

/* Reading: words are separated by white space, as a person may type an
 * order; a text is read between `at` and `end`. */
struct hold_word {
    const char *start;
    size_t size;
};

static inline int hold_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/* The next word, or one of size 0 at the end. */
static inline struct hold_word hold_next_word(const char **at, const char *end)
{
    struct hold_word word;
    while (*at < end && hold_space(**at))
        ++*at;
    word.start = *at;
    while (*at < end && !hold_space(**at))
        ++*at;
    word.size = (size_t)(*at - word.start);
    return word;
}

static inline int hold_is(struct hold_word word, const char *text)
{
    return word.size == strlen(text) && memcmp(word.start, text, word.size) == 0;
}

/* A name of at most HOLD_NAME_SIZE - 1 characters; 0 if it is longer. */
static inline int hold_copy_name(char *to, const char *from, size_t size)
{
    if (size == 0 || size >= HOLD_NAME_SIZE)
        return 0;
    memcpy(to, from, size);
    to[size] = '\0';
    return 1;
}

/* A whole number, its digits only (a '-' before them if `sign`), between
 * `least` and `most`. */
static inline int hold_read_number(const char *text, size_t size, int sign, long long least, long long most,
                                   long long *value)
{
    size_t i = 0;
    int negative = 0;
    long long result = 0;
    if (sign && size > 0 && text[0] == '-') {
        negative = 1;
        i = 1;
    }
    if (i == size)
        return 0;
    for (; i < size; ++i) {
        if (text[i] < '0' || text[i] > '9' || result > 1000000000000000LL)
            return 0;
        result = result * 10 + (text[i] - '0');
    }
    if (negative)
        result = -result;
    if (result < least || result > most)
        return 0;
    *value = result;
    return 1;
}

/* "kill#2": the call's name and its number, at most `most`. */
static inline int hold_read_call(struct hold_word word, struct hold_point *point, long long most)
{
    const char *hash = (const char *)memchr(word.start, '#', word.size);
    long long nth = 0;
    if (hash == NULL || !hold_copy_name(point->call, word.start, (size_t)(hash - word.start)))
        return 0;
    if (!hold_read_number(hash + 1, word.size - (size_t)(hash + 1 - word.start), 0, 1, most, &nth))
        return 0;
    point->nth = (int)nth;
    return 1;
}

/* "before" or "after", then the call: what follows "held". A point's
 * number is at most HOLD_MAX_NTH; a count in the log may be any int. */
static inline int hold_read_when(const char **at, const char *end, struct hold_point *point, long long most)
{
    struct hold_word when = hold_next_word(at, end);
    if (!hold_is(when, "before") && !hold_is(when, "after"))
        return 0;
    point->after = hold_is(when, "after");
    return hold_read_call(hold_next_word(at, end), point, most);
}

/* One point, all of the text between `text` and `end`; 1 if it is one. */
static inline int hold_parse_point(const char *text, const char *end, struct hold_point *point)
{
    struct hold_word role = hold_next_word(&text, end);
    memset(point, 0, sizeof *point);
    if (!hold_copy_name(point->role, role.start, role.size) || !hold_is(hold_next_word(&text, end), "held") ||
        !hold_read_when(&text, end, point, HOLD_MAX_NTH))
        return 0;
    return hold_next_word(&text, end).size == 0;
}

/* An order, with or without "order:" before it, into at most `most`
 * points: how many, or -1 if it is not one (a point misread, an empty one
 * between two ';', more than `most`). A text of white space only is an
 * order of no points; a ';' at its very end is allowed. */
static inline int hold_parse_order(const char *text, struct hold_point *points, int most)
{
    const char *end = text + strlen(text);
    int count = 0;
    while (text < end && hold_space(*text))
        ++text;
    if ((size_t)(end - text) >= 6 && memcmp(text, "order:", 6) == 0)
        text += 6;
    {
        const char *rest = text;
        if (hold_next_word(&rest, end).size == 0)
            return 0;
    }
    while (text < end) {
        const char *stop = (const char *)memchr(text, ';', (size_t)(end - text));
        if (stop == NULL)
            stop = end;
        if (count == most || !hold_parse_point(text, stop, &points[count]))
            return -1;
        ++count;
        text = stop == end ? end : stop + 1;
    }
    return count;
}

/* A line of the log, without its newline; 1 if it is one. */
static inline int hold_parse_line(const char *text, const char *end, struct hold_line *line)
{
    struct hold_word pid = hold_next_word(&text, end);
    struct hold_word role = hold_next_word(&text, end);
    struct hold_word what = hold_next_word(&text, end);
    long long number = 0;
    memset(line, 0, sizeof *line);
    line->sig = -1;
    if (!hold_read_number(pid.start, pid.size, 0, 1, 1LL << 30, &number) ||
        !hold_copy_name(line->point.role, role.start, role.size))
        return 0;
    line->pid = (long)number;
    if (hold_is(what, "held")) {
        line->event = HOLD_HELD;
        if (!hold_read_when(&text, end, &line->point, 2147483647LL))
            return 0;
    } else if (hold_is(what, "released")) {
        line->event = HOLD_RELEASED;
    } else if (hold_is(what, "interrupted")) {
        line->event = HOLD_INTERRUPTED;
    } else if (hold_is(what, "alarm-at")) {
        struct hold_word at = hold_next_word(&text, end);
        line->event = HOLD_ALARM;
        if (!hold_read_number(at.start, at.size, 0, 0, 1LL << 62, &line->at))
            return 0;
    } else {
        struct hold_word sig = hold_next_word(&text, end);
        line->event = HOLD_CALL;
        if (!hold_read_call(what, &line->point, 2147483647LL) || !hold_read_number(sig.start, sig.size, 1, -1, 1024, &number))
            return 0;
        line->sig = (int)number;
    }
    return hold_next_word(&text, end).size == 0;
}

#ifdef __cplusplus
}
#endif

#endif
