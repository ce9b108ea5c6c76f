/* Switches that would change what has been done already are refused. */
#pragma option -u- -zCMINE
#pragma option -DX /* error: E2075 Incorrect pragma directive option: -DX */
int first;
#pragma option -u /* error: E2075 Incorrect pragma directive option: -u */
#pragma option -vi- -RT- -xd- -ff-
