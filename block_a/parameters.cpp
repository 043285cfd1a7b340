#include "block_a/parameters.h"

namespace block_a {

// The values are the stored doubles, typed out so that the record never
// depends on how a compiler folds an expression.  Where a closed form is
// given it reproduces the stored double bit for bit when evaluated as
// written in double precision (pi being the double nearest to pi).
const double kParameters[kParameterCount] = {
    413.0,                 //  0 initial junction level
    0.0,                   //  1 initial upstream flow state
    7.0685834705770345,    //  2 9.0 * pi / 4.0
    0.0,                   //  3 initial downstream flow state
    3.141592653589793,     //  4 pi
    0.012732395447351627,  //  5 4.0 / (100.0 * pi)
    10.0,                  //  6
    3825900.0,             //  7 end-node pressure at the reference state
    2327.920156310037,     //  8 741.0 * pi
    2327.920156310037,     //  9 741.0 * pi
    429567997548.9753,     // 10 1e15 / 741.0 / pi
    0.0,                   // 11 initial shaft speed
    0.0,                   // 12 initial current
    165.0,                 // 13
    175.0,                 // 14
    1.0,                   // 15
    5.0,                   // 16
    0.1,                   // 17
    0.0,                   // 18 initial valve opening
    1.0,                   // 19 valve opening, upper limit
    0.0,                   // 20 valve opening, lower limit
    390.0,                 // 21
    9810.0,                // 22
    5.163157894736842,     // 23 98.1 / 19.0
    1.349527665317139e-06, // 24 1.0 / (741.0 * 1000.0)
    0.025,                 // 25
    1.0,                   // 26
    0.0,                   // 27
    0.044721359549995794,  // 28 sqrt(2.0 / 1000.0)
    1.0,                   // 29
    1.0,                   // 30
    0.518,                 // 31
    413.0,                 // 32 source head
    0.0049050000000000005, // 33 9.81 / 2000.0
    0.016666666666666666,  // 34 1.0 / 60.0
    2.675,                 // 35
    5350.0,                // 36
    1.0,                   // 37
};

}  // namespace block_a
