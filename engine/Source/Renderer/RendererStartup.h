#pragma once
// Puts the Embree renderer in use for the program (and takes it out again,
// releasing every world's scene). Kept apart from the renderer's headers so
// that a program's main includes nothing else of it.

void StartupEmbreeRenderer();
void ShutdownEmbreeRenderer();
