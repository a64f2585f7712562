/* An order read and written again by the hold protocol's header compiled
 * as C: how many points, or -1 if it is not an order. */
#ifndef HOLD_C_H
#define HOLD_C_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int hold_order_again_in_c(const char *order, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
