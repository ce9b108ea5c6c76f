#include "shared_member.h"

Announced& journal();

struct User {
    User()
    {
        journal();
        puts("+user");
    }
    ~User()
    {
        puts("-user");
        journal();
    }
};

static User user;
