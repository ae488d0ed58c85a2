#include "phonecredentials.h"
#include "startup.h"

int main(int argc, char *argv[])
{
    // Setting the phone credentials is a separate run that starts no server.
    const int code = PhoneCredentials::runCommandLine(argc, argv);
    if (code >= 0)
        return code;
    return qMain(argc, argv);
}
