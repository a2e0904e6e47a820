// Scaling of the cores' settings and commands.
#pragma once

// a * b / c in 32-bit signed arithmetic: the product wraps, the quotient truncates toward zero; c = -1 gives -(a * b).
int MULDIV(int a, int b, int c);
