/* fibonacci with long long terms and no limit on the count: exact up to
 * the 92nd term, and past it the sums wrap, formed in unsigned so that
 * forming them is never undefined. */
#include <stdio.h>

int main(void)
{
    puts("enter the number of terms in the fibonacci series:");
    int count;
    /* No number read: no count to use. */
    if (scanf("%d", &count) != 1 || count < 0)
        return 1;

    unsigned long long current = 0, next = 1;
    puts("Fibonacci series up to the term: ");
    for (int i = 0; i < count; i++) {
        printf("%lld ", (long long)current);
        unsigned long long sum = current + next;
        current = next;
        next = sum;
    }
    putchar('\n');
    return 0;
}
