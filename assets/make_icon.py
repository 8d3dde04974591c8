# Draws the program icon, a white quill on a teal rounded square, as a
# 48 x 48 PAM picture with alpha (icon.pam); see README.md for the .ico step.
import math
N=48; S=4
def inside_rr(x,y):
    r=10; m=1
    cx=min(max(x,m+r),N-m-r); cy=min(max(y,m+r),N-m-r)
    return (x-cx)**2+(y-cy)**2<=r*r and m<=x<=N-m and m<=y<=N-m
def feather(x,y):
    # frame along the diagonal from (12,38) to (38,10)
    ax,ay,bx,by=11,38,37,9
    dx,dy=bx-ax,by-ay; L=math.hypot(dx,dy); ux,uy=dx/L,dy/L
    t=((x-ax)*ux+(y-ay)*uy)/L; s=(x-ax)*(-uy)+(y-ay)*ux
    if t<0 or t>1: return 0
    bend=3.0*math.sin(math.pi*t)
    s2=s+bend
    if t<0.28: return 2 if abs(s2)<0.9 else 0   # the shaft below the vane
    w=9.0*math.sin(math.pi*(t-0.28)/0.72)**0.8
    if abs(s2)<0.7: return 2
    return 1 if -w*0.75<s2<w else 0
rows=[]
for y in range(N):
    for x in range(N):
        acc=[0,0,0,0]
        for sy in range(S):
            for sx in range(S):
                px=x+(sx+.5)/S; py=y+(sy+.5)/S
                if not inside_rr(px,py): continue
                k=py/N
                c=(int(31-10*k),int(122-30*k),int(140-30*k))
                f=feather(px,py)
                if f==1: c=(250,248,240)
                elif f==2: c=(200,170,90)
                acc[0]+=c[0];acc[1]+=c[1];acc[2]+=c[2];acc[3]+=255
        n=S*S
        a=acc[3]//n
        if acc[3]: rows.append(bytes([acc[0]*255//acc[3],acc[1]*255//acc[3],acc[2]*255//acc[3],a]))
        else: rows.append(bytes([0,0,0,0]))
open('icon.pam','wb').write(b'P7\nWIDTH 48\nHEIGHT 48\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n'+b''.join(rows))
