// An empty main that does no work and returns 0.
int main(){}
