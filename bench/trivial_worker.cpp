// The smallest worker for launcher to become: it only exits.
int main() { return 0; }
