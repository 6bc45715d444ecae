/* The floor of a process start, as a reference: a C program that does
 * nothing, linked statically (no loader, no library to map). */
int main(void) { return 0; }
