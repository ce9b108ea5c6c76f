#pragma nopushoptwarn
#pragma nopackwarning
#pragma option push -a1
