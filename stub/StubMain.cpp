// Placeholder until the stub lands.
int main() { return 0; }
