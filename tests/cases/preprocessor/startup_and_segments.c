/* Start-up functions run by priority, and code works from any code segment. */
static int order;

static void late(void) { order = order * 10 + 2; }
static void early(void) { order = order * 10 + 1; }
#pragma startup late
#pragma startup early 80

#pragma codeseg other "CODE"
int elsewhere(void) { return order; }
#pragma codeseg

int main(void) { return elsewhere() == 12 ? 0 : 1; }
