#pragma once
// From linear radiance to the picture: exposure, bloom, lens effects and
// the filmic tone curve. Every step works on linear RGB; see
// docs/rendering.md for the order and what each buffer holds.
#include "Core/CoreTypes.h"
#include "Core/Math.h"
#include "Renderer/Image.h"

// The exposure scale applied to radiance. Manual exposure is 2^bias.
// Automatic exposure (histogram or basic) maps the geometric mean of the
// picture's luminance to 0.18 (middle grey), then applies the bias; it is
// limited to 2^-16..2^16 and falls back to 1 on a black picture.
float ComputeExposure(bool bAutomatic, float Bias, const FColorImage& Radiance);

// The filmic curve (a rational fit of a film response): a toe below
// about 0.1, a linear middle, a shoulder that rolls off to 1 at infinity;
// 0 maps to 0 and 0.18 to about 0.27. Display-linear output in 0..1.
float FilmicToneCurve(float X);

// Adds the glow of bright parts: what exceeds 1 (after exposure) is blurred
// at a quarter of the resolution (a Gaussian of 1/100 of the width) and
// added back times Intensity.
void ApplyBloom(FColorImage& Color, float Intensity);

// Chromatic fringe: red and blue sampled Intensity x 0.5 % of the width
// outwards and inwards from the image centre, growing towards the edges.
void ApplySceneColorFringe(FColorImage& Color, float Intensity);

// Darkens the corners: a factor of 1 - Intensity x smoothstep(0.4, 1.2, r),
// r the distance from the centre in half diagonals times sqrt 2 (the
// corners at 1.41; the centre untouched).
void ApplyVignette(FColorImage& Color, float Intensity);

// The tone curve over RGB; alpha is kept.
void ApplyToneCurve(FColorImage& Color);
