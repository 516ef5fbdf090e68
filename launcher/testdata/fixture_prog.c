/* A dynamic program carrying the launcher's patch sites; only ever patched. */
int main(void) { return 0; }
