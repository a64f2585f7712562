/* The hold protocol's header as the fault library's C side reads it: an
 * order read and written again, in C. */
#include "hold.h"

#include "hold_c.h"

int hold_order_again_in_c(const char *order, char *out, size_t size)
{
    struct hold_point points[HOLD_MAX_POINTS];
    struct hold_text text;
    int count = hold_parse_order(order, points, HOLD_MAX_POINTS);
    if (count < 0 || size == 0)
        return count;
    hold_clear(&text);
    hold_add_order(&text, points, count);
    strncpy(out, text.data, size - 1);
    out[size - 1] = '\0';
    return count;
}
