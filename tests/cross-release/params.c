/* A tiny Cortex-M release for scripts/cross-release-check.sh: the serial's four
   digit bytes and the timer value in a section of their own, as a product keeps
   its parameter block. REBUILT adds a variable before them, as a later build
   of the same version might. */
#ifdef REBUILT
__attribute__((section(".params"), used)) volatile const char revision[2] = "r2";
#endif
__attribute__((section(".params"), used)) volatile const char serial[4] = "0000";
__attribute__((section(".params"), used)) volatile const unsigned short timer = 0xFFFF;
__attribute__((section(".params"), used)) volatile const char model[8] = "KIMU 9.9";

int main(void) {
  unsigned sum = model[0];
  for (int i = 0; i < 4; ++i) sum += (unsigned)serial[i];
  return (int)(sum + timer);
}

void _start(void) {
  main();
  for (;;) {
  }
}
