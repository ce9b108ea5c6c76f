// With -Vmd a member pointer takes the smallest form that its class allows, so a class not yet defined needs the largest.
// options: -Vmd
// mode: compile
struct Later;
int Later::*early; // warning: W8034 Maximum precision used for member pointer type 'int Later::*'
