// Included by EchoTypes.h: a header that includes another.
#ifndef ECHO_BASE_H
#define ECHO_BASE_H
typedef struct {
    float4 row0;
    float4 row1;
    float4 row2;
    float4 row3;
} Matrix4x4;
#endif
